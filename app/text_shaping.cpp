/*
 * Measures and draws mixed Latin and Bengali text on an RGB raster. The font file is picked once
 * from a candidate list and kept in g_resolved, with a bold face chosen on first demand. Text is
 * split into runs of one script. Each run is shaped with HarfBuzz to get glyph ids, advances and
 * offsets, and for drawing each glyph is rendered with FreeType and blended into the image.
 * HarfBuzz fonts and sized FreeType faces sit in two small LRU caches keyed by file and face index
 * (and size for FreeType), and the FreeType library is created on first use.
 */
#include "app/text_shaping.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <stdexcept>
#include <tuple>

#include "app/errors.h"
#include "app/utils/utf8.h"

namespace app::text_shaping {

namespace {

// Ties to even under the default rounding mode, which nothing in the program changes.
int round_half_even(double v) { return static_cast<int>(std::nearbyint(v)); }

// Any stat failure, not only a missing file, counts as absent.
bool path_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

[[noreturn]] void raise_freetype(FT_Error err, const std::string& what) {
    char code[8];
    // Example: an error of 6 gives "FreeType error 0x06", followed by the library's text in
    // brackets when FT_Error_String returns one, and then `what`.
    std::snprintf(code, sizeof code, "0x%02x", static_cast<unsigned>(err));
    std::string text = "FreeType error " + std::string(code);
    if (const char* s = FT_Error_String(err)) text += " (" + std::string(s) + ")";
    throw OsError(text + " " + what);
}

// A small least-recently-used map: the front entry is the one used last.
template <class Key, class Value>
class LruCache {
public:
    explicit LruCache(std::size_t capacity) : capacity_(capacity) {}

    // A linear search over at most eight entries; a hit moves to the front, so it is the last to
    // be evicted.
    Value* find(const Key& key) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->first == key) {
                entries_.splice(entries_.begin(), entries_, it);
                return &entries_.front().second;
            }
        }
        return nullptr;
    }

    Value& insert(Key key, Value value) {
        // The back entry, used least recently, is evicted first. The key is not checked for
        // duplicates, so both callers insert only after find missed.
        if (entries_.size() >= capacity_) entries_.pop_back();
        entries_.emplace_front(std::move(key), std::move(value));
        // List nodes do not move on splice or emplace, so the returned reference stays valid until
        // that entry is evicted.
        return entries_.front().second;
    }

private:
    std::size_t capacity_;
    std::list<std::pair<Key, Value>> entries_;
};

constexpr std::size_t kCacheSize = 8;

struct HbFontDeleter {
    void operator()(hb_font_t* f) const { hb_font_destroy(f); }
};
struct HbEntry {
    std::unique_ptr<hb_font_t, HbFontDeleter> font;
    // Units per em of the face; it is also set as the font scale, so shaped positions come out in
    // font units.
    int upem;
};

struct FtFaceDeleter {
    void operator()(FT_Face f) const { FT_Done_Face(f); }
};
using FtFacePtr = std::unique_ptr<FT_FaceRec_, FtFaceDeleter>;

LruCache<std::pair<std::string, int>, HbEntry>& hb_cache() {
    static LruCache<std::pair<std::string, int>, HbEntry> cache(kCacheSize);
    return cache;
}

LruCache<std::tuple<std::string, int, int>, FtFacePtr>& ft_cache() {
    static LruCache<std::tuple<std::string, int, int>, FtFacePtr> cache(kCacheSize);
    return cache;
}

FT_Library ft_library() {
    // Built once on first use; if FT_Init_FreeType fails, the exception leaves the static unset
    // and the next call tries again.
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        if (FT_Error err = FT_Init_FreeType(&l)) raise_freetype(err, "initialising the library");
        return l;
    }();
    return lib;
}

FtFacePtr open_ft_face(const std::string& path, FT_Long index) {
    FT_Face face = nullptr;
    if (FT_Error err = FT_New_Face(ft_library(), path.c_str(), index, &face))
        raise_freetype(err, "opening face " + std::to_string(index) + " of '" + path + "'");
    return FtFacePtr(face);
}

// The resolved font of the process, with its bold face once asked for.
struct ResolvedFont {
    std::string path;
    std::string bold_path;
    // Filled by _face_for on the first bold request, and cleared together with the rest by
    // _forget_resolved_font.
    std::optional<FontFace> bold;
};
std::optional<ResolvedFont> g_resolved;

std::vector<char> read_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // errno is read right after fopen fails, before any other call can change it.
    if (!f) throw os_error(errno, path);
    std::vector<char> bytes;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    // errno is taken before fclose, which may overwrite it.
    int err = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (err) throw os_error(err, path);
    return bytes;
}

// Every pixel under the mask mixed towards the fill colour by its coverage (0..255),
// rounded as exact division by 255 would round.
void composite(RgbImage& img, const FT_Bitmap& bm, int gx, int gy, Rgb fill) {
    const int rows = static_cast<int>(bm.rows);
    const int width = static_cast<int>(bm.width);
    const int pitch = bm.pitch;
    const std::uint8_t colour[3] = {fill.r, fill.g, fill.b};
    for (int r = 0; r < rows; ++r) {
        int ty = gy + r;
        if (ty < 0 || ty >= img.height()) continue;
        // A negative pitch means rows are stored bottom-up, so row r is counted from the far end
        // of the buffer.
        const unsigned char* row = pitch >= 0 ? bm.buffer + static_cast<std::ptrdiff_t>(r) * pitch
                                              : bm.buffer + static_cast<std::ptrdiff_t>(rows - 1 - r) * -pitch;
        std::uint8_t* out = img.data() + static_cast<std::size_t>(ty) * img.width() * 3;
        for (int c = 0; c < width; ++c) {
            int tx = gx + c;
            if (tx < 0 || tx >= img.width()) continue;
            unsigned m;
            if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
                // Mono bitmaps pack eight pixels per byte, most significant bit first; a set bit
                // counts as full coverage.
                m = (row[c >> 3] & (0x80 >> (c & 7))) ? 255 : 0;
            } else {
                m = row[c];
            }
            if (m == 0) continue;
            std::uint8_t* px = out + static_cast<std::size_t>(tx) * 3;
            for (int k = 0; k < 3; ++k) {
                unsigned v = px[k] * (255 - m) + colour[k] * m + 128;
                // Worked example: pixel 255, fill 0, m 128: v = 255*127 + 128 = 32513; (32513>>8)
                // + 32513 = 32640, and 32640>>8 = 127, which is 255*127/255 rounded.
                px[k] = static_cast<std::uint8_t>(((v >> 8) + v) >> 8);
            }
        }
    }
}

}  // namespace

// ---- the raster

RgbImage::RgbImage(int width, int height, Rgb background)
    : width_(width), height_(height) {
    // Negative sizes are refused before any allocation; a width or height of zero gives an empty
    // buffer.
    if (width < 0 || height < 0) throw ValueError("image size must not be negative");
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    // Equal channels let one assign fill the whole buffer; any other colour is written pixel by
    // pixel.
    if (background.r == background.g && background.g == background.b) {
        pixels_.assign(size, background.r);  // white or grey: one byte value throughout
        return;
    }
    pixels_.resize(size);
    for (std::size_t i = 0; i < size; i += 3) {
        pixels_[i] = background.r;
        pixels_[i + 1] = background.g;
        pixels_[i + 2] = background.b;
    }
}

Rgb RgbImage::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) throw std::out_of_range("pixel outside the image");
    // Rows are width_*3 bytes long, stored top to bottom with no padding.
    const std::uint8_t* p = pixels_.data() + (static_cast<std::size_t>(y) * width_ + x) * 3;
    return {p[0], p[1], p[2]};
}

// ---- fonts

std::vector<FontCandidate> _FONT_CANDIDATES = {
    {"C:/Windows/Fonts/Nirmala.ttc", ""},
    {"C:/Windows/Fonts/vrinda.ttf", ""},
    {"C:/Windows/Fonts/Shonar.ttf", ""},
    // Debian. The receipt's labels are Latin and there is no fallback font, so the one
    // file holding Latin letters, Bengali and the taka sign comes first (fonts-freefont-ttf;
    // its bold file lacks Bengali, so bold text uses the regular face). The Noto and Lohit
    // fonts shape Bengali well but have no Latin letters.
    {"/usr/share/fonts/truetype/freefont/FreeSans.ttf", ""},
    {"/usr/share/fonts/truetype/noto/NotoSansBengali-Regular.ttf",
     "/usr/share/fonts/truetype/noto/NotoSansBengali-Bold.ttf"},
    {"/usr/share/fonts/truetype/noto/NotoSansBengaliUI-Regular.ttf",
     "/usr/share/fonts/truetype/noto/NotoSansBengaliUI-Bold.ttf"},
    {"/usr/share/fonts/truetype/lohit-bengali/Lohit-Bengali.ttf", ""},
};

// The next _resolve_font_path searches the candidates again, and the bold face is chosen afresh.
void _forget_resolved_font() { g_resolved.reset(); }

std::string _resolve_font_path() {
    // Once resolved, the path is reused even if the file later disappears.
    if (g_resolved) return g_resolved->path;
    std::string checked;
    for (const auto& candidate : _FONT_CANDIDATES) {
        if (path_exists(candidate.path)) {
            g_resolved = ResolvedFont{candidate.path, candidate.bold_path, std::nullopt};
            return candidate.path;
        }
        if (!checked.empty()) checked += ", ";
        checked += candidate.path;
    }
    // The message lists every candidate path, in list order and comma-separated.
    throw FileNotFoundError("No Bengali-capable font found (checked: " + checked + ")");
}

FontFace _face_for(bool bold) {
    std::string path = _resolve_font_path();
    // Regular text always uses face 0 of the resolved file.
    if (!bold) return {path, 0};
    if (!g_resolved->bold) {
        // Only a collection can hold a second face; a single-face file must never make
        // bold text fail, so it falls back to its bold file, or to itself.
        FT_Long faces = open_ft_face(path, -1)->num_faces;
        // In a collection, face 1 is the one used for bold.
        if (faces > 1) {
            g_resolved->bold = FontFace{path, 1};
        } else if (!g_resolved->bold_path.empty() && path_exists(g_resolved->bold_path)) {
            g_resolved->bold = FontFace{g_resolved->bold_path, 0};
        } else {
            g_resolved->bold = FontFace{path, 0};
        }
    }
    return *g_resolved->bold;
}

// ---- runs

std::optional<Script> _script_of(char32_t ch) {
    // Only letters get a script; digits, spaces and punctuation give none and join whatever run
    // they fall in.
    switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), ch)) {
        case HB_UNICODE_GENERAL_CATEGORY_UPPERCASE_LETTER:
        case HB_UNICODE_GENERAL_CATEGORY_LOWERCASE_LETTER:
        case HB_UNICODE_GENERAL_CATEGORY_TITLECASE_LETTER:
        case HB_UNICODE_GENERAL_CATEGORY_MODIFIER_LETTER:
        case HB_UNICODE_GENERAL_CATEGORY_OTHER_LETTER:
            // U+0980 to U+09FF is the Bengali block; every other letter counts as Latin.
            return (ch >= 0x0980 && ch <= 0x09FF) ? Script::bengali : Script::latin;
        default:
            return std::nullopt;
    }
}

std::vector<std::string> _segment_runs(std::string_view text) {
    std::vector<std::string> runs;
    if (text.empty()) return runs;
    std::size_t len = 0;
    std::size_t start = 0;
    // A neutral first character leaves current_script empty, and the first letter later sets it
    // without a split.
    std::optional<Script> current_script = _script_of(utils::decode_utf8_at(text, 0, len));
    for (std::size_t i = len; i < text.size(); i += len) {
        std::optional<Script> ch_script = _script_of(utils::decode_utf8_at(text, i, len));
        if (ch_script && current_script && *ch_script != *current_script) {
            // Example: "ab কখ" gives "ab " and "কখ": the space joins the run before it, and the
            // split falls on the first Bengali letter.
            runs.emplace_back(text.substr(start, i - start));
            start = i;
            current_script = ch_script;
        } else if (!current_script) {
            current_script = ch_script;
        }
    }
    runs.emplace_back(text.substr(start));
    return runs;
}

// ---- shaping and rasterising

HbFont _hb_font(const std::string& font_path, int face_index) {
    auto key = std::make_pair(font_path, face_index);
    if (HbEntry* hit = hb_cache().find(key)) return {hit->font.get(), hit->upem};

    // The blob owns the file bytes through its destroy callback, so they live as long as any face
    // made from them.
    auto* bytes = new std::vector<char>(read_file(font_path));
    hb_blob_t* blob = hb_blob_create(bytes->data(), static_cast<unsigned>(bytes->size()),
                                     HB_MEMORY_MODE_READONLY, bytes,
                                     [](void* p) { delete static_cast<std::vector<char>*>(p); });
    // A blob that is not a font reports 0 faces, so every index is refused.
    unsigned faces = hb_face_count(blob);
    if (face_index < 0 || static_cast<unsigned>(face_index) >= faces) {
        hb_blob_destroy(blob);
        throw ValueError("HarfBuzz cannot open face " + std::to_string(face_index) + " of '" + font_path +
                         "' (the file holds " + std::to_string(faces) + ")");
    }
    hb_face_t* face = hb_face_create(blob, static_cast<unsigned>(face_index));
    // The face and the font each keep their own reference, so the blob and the face can be
    // released here.
    hb_blob_destroy(blob);
    int upem = static_cast<int>(hb_face_get_upem(face));
    hb_font_t* font = hb_font_create(face);
    hb_face_destroy(face);
    // Scale equals upem, so callers turn positions into pixels by multiplying by size / upem.
    hb_font_set_scale(font, upem, upem);
    HbEntry& entry = hb_cache().insert(key, HbEntry{std::unique_ptr<hb_font_t, HbFontDeleter>(font), upem});
    return {entry.font.get(), entry.upem};
}

FT_Face _ft_face(const std::string& font_path, int face_index, int pixel_size) {
    auto key = std::make_tuple(font_path, face_index, pixel_size);
    if (FtFacePtr* hit = ft_cache().find(key)) return hit->get();
    FtFacePtr face = open_ft_face(font_path, face_index);
    // pixel_size sets the em height in pixels; a width of 0 means the same as the height.
    if (FT_Error err = FT_Set_Pixel_Sizes(face.get(), 0, static_cast<FT_UInt>(pixel_size)))
        raise_freetype(err, "setting the size " + std::to_string(pixel_size) + " of '" + font_path + "'");
    return ft_cache().insert(key, std::move(face)).get();
}

ShapedRun _shape(std::string_view text, const std::string& font_path, int face_index) {
    HbFont font = _hb_font(font_path, face_index);
    std::unique_ptr<hb_buffer_t, void (*)(hb_buffer_t*)> buf(hb_buffer_create(), hb_buffer_destroy);
    hb_buffer_add_utf8(buf.get(), text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
    // Script, direction and language are guessed per buffer, which is why text is split by script
    // before shaping.
    hb_buffer_guess_segment_properties(buf.get());
    hb_shape(font.font, buf.get(), nullptr, 0);
    unsigned n = 0;
    hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buf.get(), &n);
    // Both arrays belong to the buffer, so they are copied into vectors before the buffer is
    // destroyed on return.
    hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buf.get(), &n);
    return {std::vector<hb_glyph_info_t>(infos, infos + n), std::vector<hb_glyph_position_t>(positions, positions + n),
            font.upem};
}

int measure_text(std::string_view text, int size, bool bold) {
    if (text.empty()) return 0;
    FontFace face = _face_for(bold);
    double total = 0.0;
    for (const std::string& run : _segment_runs(text)) {
        ShapedRun shaped = _shape(run, face.path, face.index);
        std::int64_t advance = 0;
        for (const auto& p : shaped.positions) advance += p.x_advance;
        // Example: advances summing 1100 at upem 1000 and size 20 add 22.0 pixels; run widths are
        // added unrounded and rounded once at the end.
        total += static_cast<double>(advance) / shaped.upem * size;
    }
    return round_half_even(total);
}

int draw_text(RgbImage& img, std::pair<int, int> xy, std::string_view text, int size, bool bold, Rgb fill) {
    if (text.empty()) return 0;
    FontFace face = _face_for(bold);
    FT_Face ft = _ft_face(face.path, face.index, size);
    const auto [x, y] = xy;
    // The ascender is in 26.6 fixed point and dividing by 64 gives pixels, so y is the top of the
    // line, and the baseline lies one ascender below it.
    const int baseline_y = y + round_half_even(static_cast<double>(ft->size->metrics.ascender) / 64.0);
    // The pen keeps its fraction; each mask is placed at its own rounded position.
    double pen_x = x;
    for (const std::string& run : _segment_runs(text)) {
        ShapedRun shaped = _shape(run, face.path, face.index);
        const double upem = shaped.upem;
        for (std::size_t i = 0; i < shaped.infos.size(); ++i) {
            const hb_glyph_position_t& pos = shaped.positions[i];
            // HarfBuzz glyph ids are FreeType glyph indices of the same face; FT_LOAD_RENDER
            // leaves the bitmap in the glyph slot.
            if (FT_Error err = FT_Load_Glyph(ft, shaped.infos[i].codepoint, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL))
                raise_freetype(err, "loading glyph " + std::to_string(shaped.infos[i].codepoint) + " of '" +
                                        face.path + "'");
            const FT_GlyphSlot slot = ft->glyph;
            // Empty bitmaps such as spaces, and pixel modes other than grey or mono, are not
            // drawn, but the pen still advances.
            if (slot->bitmap.width > 0 && slot->bitmap.rows > 0 &&
                (slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY || slot->bitmap.pixel_mode == FT_PIXEL_MODE_MONO)) {
                int gx = round_half_even(pen_x + pos.x_offset / upem * size + slot->bitmap_left);
                // HarfBuzz y grows upwards while image y grows downwards, hence y_offset and
                // bitmap_top are subtracted.
                int gy = round_half_even(baseline_y - pos.y_offset / upem * size - slot->bitmap_top);
                composite(img, slot->bitmap, gx, gy, fill);
            }
            pen_x += pos.x_advance / upem * size;
        }
    }
    // The drawn width in pixels, rounded once from the unrounded pen in the same way measure_text
    // sums its advances.
    return round_half_even(pen_x - x);
}

}  // namespace app::text_shaping
