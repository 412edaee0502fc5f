# The studio's modules in dependency order. A module joins the build when its folder has a
# CMakeLists.txt, so each module lands on its own.
set(QV_MODULES
  apps/desktop/json
  apps/desktop/net
  apps/desktop/records
  platform/process
  platform/vault
  desktop-core
  apps/desktop/bridge
  apps/desktop/provider_credentials
  render-engine
  apps/desktop/thumbnail
  apps/desktop/story_director
  apps/desktop/openai_images
  apps/desktop/openai_voice
  apps/desktop/runware_media
  apps/desktop/runpod
  apps/desktop/youtube
  apps/desktop/app
  platform/webview
  apps/desktop/shell
  tests/kit
  bench
)
foreach(dir IN LISTS QV_MODULES)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endforeach()
