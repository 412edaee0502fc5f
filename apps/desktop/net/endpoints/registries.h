#pragma once
#include <string_view>

// The public container registries that the cloud render asks, without credentials, whether the
// worker's image can be fetched and is what it claims.
namespace qv::net::registries {
// GitHub container registry: token at https://<host>/token, manifests at https://<host>/v2/...
inline constexpr std::string_view kGhcrHost = "ghcr.io";
// Docker Hub: the authentication service and the registry with its service name.
inline constexpr std::string_view kDockerHubTokenUrl = "https://auth.docker.io/token";
inline constexpr std::string_view kDockerHubService = "registry.docker.io";
inline constexpr std::string_view kDockerHubRegistryBase = "https://registry-1.docker.io";
}  // namespace qv::net::registries
