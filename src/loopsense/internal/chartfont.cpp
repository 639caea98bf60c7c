#include "loopsense/internal/chartfont.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "loopsense/internal/core/shared_library.hpp"

namespace loopsense::chartview {

namespace {

bool is_wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// What one glyph takes, in em: its advance and the bounds of its outline
// (x from the pen position, y up from the baseline).
struct GlyphBox {
  double advance = 0;
  bool ink = false;
  double x_min = 0, x_max = 0, y_min = 0, y_max = 0;
};

// Without a usable font file: 1 em for wide East Asian characters, 0.6 em
// otherwise, ink of a capital's height (wide characters a little more).
GlyphBox estimated_glyph(char32_t c) {
  const bool wide = is_wide(c);
  GlyphBox g;
  g.advance = wide ? 1.0 : 0.6;
  g.ink = !(c == U' ' || c == U'\u3000');
  if (g.ink) {
    g.x_min = 0.05;
    g.x_max = g.advance - 0.05;
    g.y_min = wide ? -0.12 : 0.0;
    g.y_max = wide ? 0.88 : 0.733;
  }
  return g;
}

// fontconfig and FreeType, loaded with the first text measured: a process
// that draws no chart does not load them.
struct FontLibraries {
  decltype(&::FcConfigSubstitute) config_substitute = nullptr;
  decltype(&::FcDefaultSubstitute) default_substitute = nullptr;
  decltype(&::FcFontMatch) font_match = nullptr;
  decltype(&::FcNameParse) name_parse = nullptr;
  decltype(&::FcPatternDestroy) pattern_destroy = nullptr;
  decltype(&::FcPatternGetInteger) pattern_get_integer = nullptr;
  decltype(&::FcPatternGetString) pattern_get_string = nullptr;
  decltype(&::FT_Done_Face) done_face = nullptr;
  decltype(&::FT_Done_FreeType) done_freetype = nullptr;
  decltype(&::FT_Get_Advance) get_advance = nullptr;
  decltype(&::FT_Get_Char_Index) get_char_index = nullptr;
  decltype(&::FT_Init_FreeType) init_freetype = nullptr;
  decltype(&::FT_Load_Glyph) load_glyph = nullptr;
  decltype(&::FT_New_Face) new_face = nullptr;
};

const FontLibraries& font_libraries() {
  // A failed load throws, and the next call tries again.
  static const FontLibraries loaded = [] {
    FontLibraries f;
    const SharedLibrary fc(LOOPSENSE_FONTCONFIG_SONAME, "fontconfig");
    fc.find(f.config_substitute, "FcConfigSubstitute");
    fc.find(f.default_substitute, "FcDefaultSubstitute");
    fc.find(f.font_match, "FcFontMatch");
    fc.find(f.name_parse, "FcNameParse");
    fc.find(f.pattern_destroy, "FcPatternDestroy");
    fc.find(f.pattern_get_integer, "FcPatternGetInteger");
    fc.find(f.pattern_get_string, "FcPatternGetString");
    const SharedLibrary ft(LOOPSENSE_FREETYPE_SONAME, "FreeType");
    ft.find(f.done_face, "FT_Done_Face");
    ft.find(f.done_freetype, "FT_Done_FreeType");
    ft.find(f.get_advance, "FT_Get_Advance");
    ft.find(f.get_char_index, "FT_Get_Char_Index");
    ft.find(f.init_freetype, "FT_Init_FreeType");
    ft.find(f.load_glyph, "FT_Load_Glyph");
    ft.find(f.new_face, "FT_New_Face");
    return f;
  }();
  return loaded;
}

// Advances and outline bounds in em of the glyphs of one font face, read once
// per code point.
class FaceMetrics {
 public:
  explicit FaceMetrics(const std::string& family) : lib_(font_libraries()) {
    if (lib_.init_freetype(&library_) != 0) return;
    FcPattern* pattern = lib_.name_parse(reinterpret_cast<const FcChar8*>(family.c_str()));
    if (pattern == nullptr) return;
    lib_.config_substitute(nullptr, pattern, FcMatchPattern);
    lib_.default_substitute(pattern);
    FcResult result;
    FcPattern* match = lib_.font_match(nullptr, pattern, &result);
    lib_.pattern_destroy(pattern);
    if (match == nullptr) return;
    FcChar8* file = nullptr;
    int index = 0;
    if (lib_.pattern_get_string(match, FC_FILE, 0, &file) == FcResultMatch) {
      lib_.pattern_get_integer(match, FC_INDEX, 0, &index);
      if (lib_.new_face(library_, reinterpret_cast<const char*>(file), index, &face_) != 0) face_ = nullptr;
    }
    lib_.pattern_destroy(match);
  }
  ~FaceMetrics() {
    if (face_ != nullptr) lib_.done_face(face_);
    if (library_ != nullptr) lib_.done_freetype(library_);
  }
  FaceMetrics(const FaceMetrics&) = delete;
  FaceMetrics& operator=(const FaceMetrics&) = delete;

  const GlyphBox& glyph(char32_t c) {
    if (auto it = cache_.find(c); it != cache_.end()) return it->second;
    GlyphBox g = estimated_glyph(c);
    if (face_ != nullptr && face_->units_per_EM > 0) {
      const FT_UInt index = lib_.get_char_index(face_, c);
      const double unit = 1.0 / face_->units_per_EM;
      FT_Fixed advance = 0;
      if (index != 0 && lib_.get_advance(face_, index, FT_LOAD_NO_SCALE, &advance) == 0) {
        g.advance = static_cast<double>(advance) * unit;
        if (lib_.load_glyph(face_, index, FT_LOAD_NO_SCALE) == 0) {
          const FT_Glyph_Metrics& m = face_->glyph->metrics;
          g.ink = m.width > 0 && m.height > 0;
          g.x_min = static_cast<double>(m.horiBearingX) * unit;
          g.x_max = static_cast<double>(m.horiBearingX + m.width) * unit;
          g.y_max = static_cast<double>(m.horiBearingY) * unit;
          g.y_min = static_cast<double>(m.horiBearingY - m.height) * unit;
        }
      }
    }
    return cache_.emplace(c, g).first->second;
  }

  // Half a capital's height, in em: where the renderer puts a line's
  // reference height above its baseline.
  double half_cap() {
    const GlyphBox& h = glyph(U'H');
    return 0.5 * (h.ink ? h.y_max : 0.733);
  }

 private:
  const FontLibraries& lib_;
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  std::unordered_map<char32_t, GlyphBox> cache_;
};

}  // namespace

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    char32_t c = len == 1 ? b : b & (0x7F >> len);
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((cb >> 6) != 2) ok = false;
      c = (c << 6) | (cb & 0x3F);
    }
    out += ok ? c : U'\uFFFD';
    i += ok ? static_cast<std::size_t>(len) : 1;
  }
  return out;
}

namespace {

// Runs fn(face) with the metrics of the family, under the lock that guards
// the faces and their caches.
template <typename Fn>
auto with_face(const std::string& family, Fn fn) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<FaceMetrics>> faces;
  std::lock_guard lock(mutex);
  auto& face = faces[family];
  if (!face) face = std::make_unique<FaceMetrics>(family);
  return fn(*face);
}

}  // namespace

double text_width_px(std::string_view utf8, double size_px, const std::string& family) {
  return with_face(family, [&](FaceMetrics& face) {
    // The renderer rounds each glyph's advance to whole pixels (hinted
    // metrics), which matters for long lines at small sizes.
    double width = 0;
    for (char32_t c : decode_utf8(utf8)) width += std::round(face.glyph(c).advance * size_px);
    return width;
  });
}

TextInk text_ink_px(std::string_view utf8, double size_px, const std::string& family) {
  return with_face(family, [&](FaceMetrics& face) {
    TextInk ink;
    bool any = false;
    double pen = 0, y_min = 0, y_max = 0;
    for (char32_t c : decode_utf8(utf8)) {
      const GlyphBox& g = face.glyph(c);
      if (g.ink) {
        const double left = pen + g.x_min * size_px, right = pen + g.x_max * size_px;
        ink.left = any ? std::min(ink.left, left) : left;
        ink.right = any ? std::max(ink.right, right) : right;
        y_min = any ? std::min(y_min, g.y_min) : g.y_min;
        y_max = any ? std::max(y_max, g.y_max) : g.y_max;
        any = true;
      }
      pen += std::round(g.advance * size_px);
    }
    if (!any) return TextInk{};
    const double baseline = face.half_cap() * size_px;  // below the reference height
    ink.top = baseline - y_max * size_px;
    ink.bottom = baseline - y_min * size_px;
    return ink;
  });
}

}  // namespace loopsense::chartview
