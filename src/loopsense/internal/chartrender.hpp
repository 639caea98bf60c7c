#pragma once
// Draws a figure of the chart model to a PNG (at settings.dpi) or SVG file
// with PLplot's cairo drivers; needs no display.

#include <filesystem>

#include "loopsense/chartfigure.hpp"
#include "loopsense/chartsettings.hpp"

namespace loopsense::chartview {

// Writes the figure to file (PNG, or SVG when settings.svg). OSError when the
// file cannot be written.
void render_figure(const Figure& fig, const std::filesystem::path& file, const Settings& settings);

}  // namespace loopsense::chartview
