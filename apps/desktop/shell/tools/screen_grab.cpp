// Test tool: saves a PNG of a rectangle of the X screen (the end-to-end harness uses it to keep a
// picture of the studio's window as it is on screen).
//   qv_screen_grab <out.png> [x y width height]
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 6) {
    std::fprintf(stderr, "usage: qv_screen_grab <out.png> [x y width height]\n");
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "qv_screen_grab: cannot open the display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  int x = 0, y = 0, width = gdk_window_get_width(root), height = gdk_window_get_height(root);
  if (argc == 6) {
    x = std::atoi(argv[2]);
    y = std::atoi(argv[3]);
    width = std::atoi(argv[4]);
    height = std::atoi(argv[5]);
  }
  GdkPixbuf* picture = gdk_pixbuf_get_from_window(root, x, y, width, height);
  if (picture == nullptr) {
    std::fprintf(stderr, "qv_screen_grab: cannot read the screen\n");
    return 1;
  }
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(picture, argv[1], "png", &error, nullptr);
  g_object_unref(picture);
  if (!saved) {
    std::fprintf(stderr, "qv_screen_grab: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  return 0;
}
