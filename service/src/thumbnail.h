// Thumbnails of stored pictures: a small PNG of an image file's bytes (PNG, JPEG, GIF, BMP
// and the other formats the picture library reads), scaled to fit a square of the given
// edge with its proportions kept; a picture that already fits keeps its size.
#pragma once

#include <cstdint>
#include <string>

namespace vesk::service {

// The longest edge of the thumbnails the service makes.
constexpr int kThumbnailEdge = 128;
// Files above this size get no thumbnail (their bytes are not read).
constexpr int64_t kThumbnailSourceLimit = 32 << 20;

// False when the bytes are not a picture the library reads (or it is empty).
bool MakeThumbnailPng(const std::string& image, int edge, std::string* png);

}  // namespace vesk::service
