// The four contract packages, embedded byte for byte as the build wrote them
// (embedded_packages.cpp is generated from the package files).
#pragma once

#include <cstdint>
#include <span>

namespace kestrune_delegate::contracts::embedded {

std::span<const std::uint8_t> content_index_package();
std::span<const std::uint8_t> publisher_profile_package();
std::span<const std::uint8_t> post_data_package();
std::span<const std::uint8_t> global_directory_package();

}  // namespace kestrune_delegate::contracts::embedded
