#pragma once
// Draws a figure of the chart model to a PNG (at settings.dpi) or SVG file
// with PLplot's cairo drivers; needs no display.

#include <string>

#include "loopsense/chartfigure.hpp"
#include "loopsense/chartsettings.hpp"

namespace loopsense::chartview {

// The figure drawn as the bytes of a PNG file (or SVG when settings.svg);
// nothing is written to disk.
std::string render_figure(const Figure& fig, const Settings& settings);

}  // namespace loopsense::chartview
