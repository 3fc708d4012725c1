#pragma once
// Bengali and Latin text measured and drawn into an RGB raster: HarfBuzz shapes, FreeType
// rasterises, and the coverage masks are composited here. Bengali cannot be drawn glyph
// by glyph in character order (pre-base vowel signs, conjuncts), and one HarfBuzz buffer
// takes one script, so text is first cut into runs of one script and each run is shaped
// on its own. Not for concurrent use: the cached FreeType faces carry per-face state.
#include <hb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct FT_FaceRec_;  // FreeType's face (FT_Face is a pointer to it)

namespace app::text_shaping {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

// An RGB raster with 8 bits per channel, rows top to bottom, 3 bytes per pixel.
class RgbImage {
public:
    RgbImage(int width, int height, Rgb background = {255, 255, 255});
    int width() const { return width_; }
    int height() const { return height_; }
    std::uint8_t* data() { return pixels_.data(); }
    const std::uint8_t* data() const { return pixels_.data(); }
    Rgb pixel(int x, int y) const;

private:
    int width_;
    int height_;
    std::vector<std::uint8_t> pixels_;
};

// Advance width in whole pixels of the shaped text at `size` pixels per em: the unrounded
// widths of its runs added up and rounded once, halves to even. 0 for empty text (no font
// is looked up then). Raises FileNotFoundError when no candidate font exists.
int measure_text(std::string_view text, int size, bool bold = false);

// Draws the text with the top-left corner of its line box at xy (the baseline lies the
// face's ascender below y) and returns its advance width. Whatever falls outside the
// image is skipped. Empty text draws nothing and looks up no font.
int draw_text(RgbImage& img, std::pair<int, int> xy, std::string_view text, int size, bool bold = false,
              Rgb fill = {0, 0, 0});

// ---- internals, open to the receipt code's tests

// One font file in the order of preference, with the file holding its bold design when
// that is a separate single-face file (empty when there is none).
struct FontCandidate {
    std::string path;
    std::string bold_path;
};

// The font files looked for, in order. Fixed for the program; tests alone replace it
// (and then call _forget_resolved_font()).
extern std::vector<FontCandidate> _FONT_CANDIDATES;

// Forgets the remembered font path and its bold face. For tests only.
void _forget_resolved_font();

// The first candidate path that exists, remembered for the rest of the process once
// found. Raises FileNotFoundError naming every candidate when none exists.
std::string _resolve_font_path();

// A face of one font file.
struct FontFace {
    std::string path;
    int index = 0;
};

// The face that serves regular (face 0) or bold text of the resolved font: bold is face 1
// of a collection, else the candidate's bold file when it exists, else face 0 again.
FontFace _face_for(bool bold);

enum class Script { bengali, latin };

// The script class of a code point: letters (general category L*) in U+0980..U+09FF are
// Bengali, other letters Latin; everything that is not a letter has none.
std::optional<Script> _script_of(char32_t ch);

// The text cut into runs of one script (UTF-8 pieces that concatenate to the text);
// characters without a script stay in the run before them, or join the first run.
std::vector<std::string> _segment_runs(std::string_view text);

// A HarfBuzz font from the complete bytes of the file, scaled to its units per em.
struct HbFont {
    hb_font_t* font;
    int upem;
};
// From the cache of the 8 most recently used (path, face index) fonts.
HbFont _hb_font(const std::string& font_path, int face_index);

// The FreeType face of (path, face index, pixel size), sized with FT_Set_Pixel_Sizes(0,
// size), from the cache of the 8 most recently used.
FT_FaceRec_* _ft_face(const std::string& font_path, int face_index, int pixel_size);

struct ShapedRun {
    std::vector<hb_glyph_info_t> infos;
    std::vector<hb_glyph_position_t> positions;
    int upem;
};
// One run shaped with the script, direction and language HarfBuzz guesses for it.
ShapedRun _shape(std::string_view text, const std::string& font_path, int face_index);

}  // namespace app::text_shaping
