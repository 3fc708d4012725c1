#pragma once
// A raster saved as a one-page PDF: the image as one baseline JPEG filling the page.
// The file's form is fixed (every receipt viewer and archive sees the same objects), so it
// is written here directly rather than through a general PDF library.
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/text_shaping.h"

namespace app::printing {

// One baseline JPEG of the image with the encoder's defaults: quality 75, chroma 4:2:0,
// standard Huffman tables. Raises OsError when the encoder fails.
std::string encode_jpeg(const text_shaping::RgbImage& img);

// A whole PDF 1.4 file: one page of width_px x height_px at `dpi`, showing the JPEG over
// the full page; the Info dictionary holds the title and written_at (UTC) as both dates.
std::string one_image_pdf(std::string_view jpeg, int width_px, int height_px, double dpi, std::string_view title,
                          std::time_t written_at);

// Writes the bytes to path, which is created or emptied first. When writing fails, a file
// that this call created is removed again. Raises OsError.
void save_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace app::printing
