/*
 * Renders one or more partition layouts as a single SVG document string. FlashSvg lays the columns
 * side by side, each a bar that covers the flash span. It maps every partition's address to a y
 * coordinate by its offset in the span, and draws a coloured rectangle with a darker inner bar for
 * the data length. StyleOf picks colours and captions from each partition's FlashContent, and the
 * same styles feed the legend. Labels stack beside the bar without overlapping, and the lowest one
 * fixes where the legend and the document's bottom go.
 */
#include "flash_svg.h"

#include <algorithm>
#include <cstdio>

namespace boardsim {

namespace {

// Vertical extent of each column bar in SVG units: a partition's height is its share of the span
// times kHeight, so half the span is 320 units tall.
constexpr double kTop = 60, kHeight = 640;      // the flash, top to bottom
// One column is bar, label area and gap wide: 120 + 330 + 40 = 490 units, and the first column
// starts kLeft from the edge.
constexpr double kBarWidth = 120, kLabelWidth = 330, kColumnGap = 40, kLeft = 20;
constexpr double kLabelStep = 30;                // room for a two-line label

struct Style {
    const char *fill, *data, *caption;
};

// Gives the partition fill, the darker fill of its data bar, and the caption used in both the
// tooltip and the legend; kUnknown and any other value fall through to the grey not-compared
// style.
Style StyleOf(FlashContent content) {
    switch (content) {
    case FlashContent::kOldImage: return {"#c9d7ea", "#6f93c4", "old image"};
    case FlashContent::kPackageImage: return {"#cfe8c6", "#5aa448", "package image"};
    case FlashContent::kNeither: return {"#f4c7c3", "#d0493d", "neither image"};
    case FlashContent::kDirectory: return {"#eee3c0", "#b89b3b", "FIS directory"};
    case FlashContent::kUnknown: break;
    }
    return {"#e4e4e4", "#9a9a9a", "not compared"};
}

// Makes text fit in SVG element content and attribute values: the four markup characters become
// entities and control bytes below 0x20 become '?'. Bytes from 0x80 up pass through unchanged, so
// UTF-8 names survive.
std::string Escape(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else if (static_cast<unsigned char>(c) < 0x20) out += '?';
        else out += c;
    }
    return out;
}

// At least eight upper-case hex digits, zero padded: 0x1000 gives 0x00001000, and wider values
// keep all their digits.
std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

// Whole MiB multiples print exactly (0x200000 gives "2 MiB"); anything else from 1024 up prints in
// KiB with one decimal (1536 gives "1.5 KiB", 0x180000 gives "1536.0 KiB"); smaller sizes print in
// bytes.
std::string Size(uint64_t bytes) {
    char text[32];
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        std::snprintf(text, sizeof text, "%llu MiB", static_cast<unsigned long long>(bytes / (1024 * 1024)));
    else if (bytes >= 1024)
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
    else
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    return text;
}

// Coordinates are written with one decimal, which is enough for drawing.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

} // namespace

// Column c starts at kLeft + c * columnWidth; with no columns the width still allows for one, so
// the title and legend fit.
std::string FlashSvg(uint64_t spanStart, uint64_t spanSize, const std::vector<FlashSvgColumn> &columns) {
    const double columnWidth = kBarWidth + kLabelWidth + kColumnGap;
    const double width = kLeft + columnWidth * static_cast<double>(std::max<size_t>(columns.size(), 1));
    // Clamps the address into the span first, so partitions outside it are pinned to the top or
    // bottom edge, and a zero span divides by 1. For a 16 MiB span starting at 0, address 0x800000
    // lands at 60 + 640 / 2 = 380.
    auto y = [&](uint64_t address) {
        const uint64_t offset = std::clamp<uint64_t>(address, spanStart, spanStart + spanSize) - spanStart;
        return kTop + kHeight * static_cast<double>(offset) / static_cast<double>(spanSize ? spanSize : 1);
    };

    // The labels of small partitions may reach below the flash: the
    // legend goes under the lowest one.
    double lowest = kTop + kHeight;
    // Title line with the span's first and last address and its size.
    std::string svg = "<text x=\"" + Number(kLeft) + "\" y=\"22\" font-size=\"14\" font-weight=\"bold\">flash " +
           Hex(spanStart) + ".." + Hex(spanStart + spanSize - 1) + " (" + Size(spanSize) + ")</text>\n";

    for (size_t c = 0; c < columns.size(); ++c) {
        const FlashSvgColumn &column = columns[c];
        const double x = kLeft + columnWidth * static_cast<double>(c);
        svg += "<text x=\"" + Number(x) + "\" y=\"46\" font-size=\"13\">" + Escape(column.title) + "</text>\n";
        // The empty bar that partitions are drawn over; gaps between partitions keep this pale
        // colour.
        svg += "<rect x=\"" + Number(x) + "\" y=\"" + Number(kTop) + "\" width=\"" + Number(kBarWidth) +
               "\" height=\"" + Number(kHeight) + "\" fill=\"#fafafa\" stroke=\"#555\"/>\n";

        // Partitions in address order; labels beside them, pushed down
        // where small partitions would make them overlap.
        std::vector<size_t> order(column.partitions.size());
        // Indexes are sorted instead of the partitions themselves, so contents[i] still pairs with
        // partitions[i].
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](size_t a, size_t b) { return column.partitions[a].address < column.partitions[b].address; });
        // Earliest baseline the next label may use; it starts at the top of the bar.
        double nextLabel = kTop;
        for (size_t i : order) {
            const PartitionView &p = column.partitions[i];
            // If contents is shorter than partitions, the remaining partitions are drawn as
            // kUnknown, in grey.
            const Style style = StyleOf(i < column.contents.size() ? column.contents[i] : FlashContent::kUnknown);
            // The end is summed in 64 bits, so address + size cannot wrap at 4 GiB before the
            // clamp.
            const double top = y(p.address), bottom = y(uint64_t{p.address} + p.size);
            // A tiny partition still gets a one-unit sliver so it stays visible.
            const double h = std::max(bottom - top, 1.0);
            // The data bar's height is the data length's share of the partition, capped at its
            // full height; a zero-sized partition gets no data bar.
            const double dataHeight = p.size ? h * std::min(1.0, static_cast<double>(p.dataLength) / p.size) : 0;
            svg += "<g><title>" + Escape(p.name) + ": " + Hex(p.address) + ", " + Size(p.size) + ", data " +
                   Size(p.dataLength) + ", " + style.caption + "</title>\n";
            svg += "  <rect x=\"" + Number(x) + "\" y=\"" + Number(top) + "\" width=\"" + Number(kBarWidth) +
                   "\" height=\"" + Number(h) + "\" fill=\"" + style.fill + "\" stroke=\"#333\" stroke-width=\"0.6\"/>\n";
            if (dataHeight > 0)
                svg += "  <rect x=\"" + Number(x + 4) + "\" y=\"" + Number(top) + "\" width=\"" + Number(kBarWidth / 3) +
                       "\" height=\"" + Number(dataHeight) + "\" fill=\"" + style.data + "\"/>\n";
            // The baseline sits 12 units into the partition (or at mid-height if it is smaller)
            // unless the previous label is too close; then it moves to 12 below nextLabel. Three
            // 1-unit slivers at the top therefore get baselines 72, 102 and 132, which are
            // kLabelStep apart.
            const double label = std::max(top + std::min(h / 2, 12.0), nextLabel + 12);
            nextLabel = label + kLabelStep - 12;
            // The detail line's baseline is 13 below the label, and the legend must start below
            // it.
            lowest = std::max(lowest, label + 13);
            const double lx = x + kBarWidth + 24;
            // Leader line from mid-height on the bar's right edge to just before the label.
            svg += "  <polyline points=\"" + Number(x + kBarWidth) + "," + Number(top + h / 2) + " " +
                   Number(lx - 4) + "," + Number(label - 4) + "\" fill=\"none\" stroke=\"#888\" stroke-width=\"0.6\"/>\n";
            svg += "  <text x=\"" + Number(lx) + "\" y=\"" + Number(label) + "\"><tspan font-weight=\"bold\">/dev/mtd" +
                   std::to_string(p.device) + " " + Escape(p.name) + "</tspan> " + style.caption + "</text>\n";
            svg += "  <text x=\"" + Number(lx) + "\" y=\"" + Number(label + 13) + "\" fill=\"#444\">" + Hex(p.address) +
                   ", size " + Size(p.size) + ", data " + Size(p.dataLength) + (p.locked ? ", locked" : "") +
                   "</text>\n</g>\n";
        }
    }

    // The legend.
    double lx = kLeft;
    // The legend sits 24 below the lowest label or the bar's bottom, whichever is lower.
    const double ly = lowest + 24;
    // kUnknown has no swatch; the four swatches are 130 units apart.
    for (FlashContent content : {FlashContent::kOldImage, FlashContent::kPackageImage, FlashContent::kNeither,
                                 FlashContent::kDirectory}) {
        const Style style = StyleOf(content);
        svg += "<rect x=\"" + Number(lx) + "\" y=\"" + Number(ly) + "\" width=\"14\" height=\"14\" fill=\"" + style.fill +
               "\" stroke=\"#333\" stroke-width=\"0.6\"/><rect x=\"" + Number(lx + 2) + "\" y=\"" + Number(ly + 2) +
               "\" width=\"4\" height=\"10\" fill=\"" + style.data + "\"/>\n";
        svg += "<text x=\"" + Number(lx + 20) + "\" y=\"" + Number(ly + 11) + "\">" + style.caption + "</text>\n";
        lx += 130;
    }
    svg += "<text x=\"" + Number(kLeft) + "\" y=\"" + Number(ly + 32) +
           "\" fill=\"#444\">to scale; the darker bar in a partition is its data length</text>\n";
    // Leaves room under the legend's note line at ly + 32.
    const double height = ly + 50;
    // The white background rect comes first, so everything in svg is painted over it.
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(width) + "\" height=\"" + Number(height) +
           "\" font-family=\"DejaVu Sans, sans-serif\" font-size=\"11\">\n" +
           "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n" + svg + "</svg>\n";
}

} // namespace boardsim
