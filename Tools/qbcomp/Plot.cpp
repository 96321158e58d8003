/*
 * Draws a compressor-style level plot into an RGB image with JUCE's software Graphics and encodes
 * it as PNG. drawPlot lays out a fixed-margin plot area, draws the dB and time grid, labels and
 * title, then bins the meter records into one slot per pixel column by each record's mid time.
 * Each column keeps its highest input and output peak and its lowest (deepest) gain reduction. The
 * reduction is filled as a band first, and the three traces are stroked over it. writePng is a
 * separate step that takes the finished image and any output stream.
 */
#include "Plot.h"

#include <algorithm>
#include <cmath>

namespace qbcomp
{
namespace
{
// The plot's bottom; levels below it are clamped here, and the 6 dB grid runs from 0 down to this
// value.
constexpr double floorDb = -60.0;
// Headroom above 0 dB, so the top of the area is +6 dB and the vertical scale spans 66 dB.
constexpr double topDb = 6.0;

double toDb(double linear)
{
    // The factor is 20/ln(10), so this is 20·log10(linear): 0.5 gives about −6.02 dB. Anything at
    // or below 0.001 (−60 dB) and any zero or negative value map straight to the floor, which also
    // keeps log away from zero.
    return linear > 1.0e-3 ? std::log(linear) * 8.685889638065035 : floorDb;
}

// A tick step of 1, 2 or 5 times a power of ten that gives about `wanted` ticks over span.
double niceStep(double span, int wanted)
{
    // Example: span 7 s, wanted 10 gives raw 0.7 and p 0.1; the multipliers 0.1, 0.2 and 0.5 fall
    // short and 1.0 is taken, so ticks fall at 0, 1, …, 7.
    const double raw = span / std::max(1, wanted);
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= raw) return m * p;
    return 10.0 * p;
}
} // namespace

juce::Image drawPlot(const std::vector<MeterRecord>& records, double sampleRate, const juce::String& title, int width,
                     int height)
{
    juce::Image image(juce::Image::RGB, width, height, true);
    juce::Graphics g(image);
    g.fillAll(juce::Colour(0xff12161c));

    // Left 70 px for the dB labels and the rotated axis name, top 40 for title and legend, bottom
    // 55 for time labels. A 1200×600 image gets a 1100×505 area.
    const juce::Rectangle<float> area(70.0f, 40.0f, static_cast<float>(width) - 100.0f,
                                      static_cast<float>(height) - 95.0f);
    double totalSamples = 0;
    for (const auto& r : records) totalSamples += r.span;
    // The floor of 1 ms keeps xOf and the column binning from dividing by zero when there are no
    // records or all spans are zero.
    const double seconds = std::max(totalSamples / sampleRate, 1.0e-3);

    const auto xOf = [&](double t) { return area.getX() + static_cast<float>(t / seconds) * area.getWidth(); };
    const auto yOf = [&](double db)
    {
        const double c = std::clamp(db, floorDb, topDb);
        // The top of the area is +6 dB and the bottom −60 dB; 0 dB sits 6/66 of the height down.
        return area.getY() + static_cast<float>((topDb - c) / (topDb - floorDb)) * area.getHeight();
    };

    // Grid and axes.
    const juce::Colour grid(0xff2a323c), text(0xffc8d0d8);
    g.setFont(juce::Font(13.0f));
    for (double db = 0.0; db >= floorDb; db -= 6.0)
    {
        const float y = yOf(db);
        g.setColour(db == 0.0 ? grid.brighter(0.4f) : grid);
        g.drawHorizontalLine(static_cast<int>(y), area.getX(), area.getRight());
        g.setColour(text);
        g.drawText(juce::String(static_cast<int>(db)),
                   juce::Rectangle<float>(area.getX() - 48.0f, y - 8.0f, 42.0f, 16.0f),
                   juce::Justification::centredRight);
    }
    const double step = niceStep(seconds, 10);
    // The small tolerance lets the last tick land on the end time even when repeated additions of
    // step drift just past it.
    for (double t = 0.0; t <= seconds + 1.0e-9; t += step)
    {
        const float x = xOf(t);
        g.setColour(grid);
        g.drawVerticalLine(static_cast<int>(x), area.getY(), area.getBottom());
        g.setColour(text);
        // Decimals follow the step: two below 0.1 s, one below 1 s, none otherwise.
        g.drawText(juce::String(t, step < 1.0 ? (step < 0.1 ? 2 : 1) : 0),
                   juce::Rectangle<float>(x - 30.0f, area.getBottom() + 4.0f, 60.0f, 16.0f),
                   juce::Justification::centred);
    }
    g.setColour(text);
    g.drawRect(area, 1.0f);
    g.drawText("time (s)", juce::Rectangle<float>(area.getX(), area.getBottom() + 22.0f, area.getWidth(), 18.0f),
               juce::Justification::centred);
    {
        juce::Graphics::ScopedSaveState save(g);
        const float cx = 16.0f, cy = area.getCentreY();
        // Rotates a quarter turn back about (cx, cy) so the label reads upwards. The saved state
        // restores the unrotated transform at the end of the block.
        g.addTransform(juce::AffineTransform::rotation(-juce::MathConstants<float>::halfPi, cx, cy));
        g.drawText("level (dB)", juce::Rectangle<float>(cx - 80.0f, cy - 9.0f, 160.0f, 18.0f),
                   juce::Justification::centred);
    }
    g.setFont(juce::Font(15.0f, juce::Font::bold));
    g.drawText(title, juce::Rectangle<float>(area.getX(), 8.0f, area.getWidth(), 24.0f),
               juce::Justification::centredLeft);

    // One column of pixels holds the highest peaks and the deepest reduction of the records inside it.
    const int columns = std::max(1, static_cast<int>(area.getWidth()));
    std::vector<double> inCol(static_cast<size_t>(columns), floorDb), outCol(inCol),
        grCol(static_cast<size_t>(columns), 0.0);
    std::vector<bool> used(static_cast<size_t>(columns), false);
    double at = 0;
    for (const auto& r : records)
    {
        const double mid = (at + 0.5 * r.span) / sampleRate;
        at += r.span;
        // Example: 1100 columns, 10 s in all, a record centred at 5 s goes to column 550. The
        // clamp catches mid times at or past the end.
        const auto c = static_cast<size_t>(std::clamp(static_cast<int>(mid / seconds * columns), 0, columns - 1));
        inCol[c] = std::max(inCol[c], toDb(r.inPk));
        outCol[c] = std::max(outCol[c], toDb(r.outPk));
        // Reduction is negative dB, so min keeps the deepest.
        grCol[c] = std::min(grCol[c], r.gr);
        used[c] = true;
    }

    const auto trace = [&](const std::vector<double>& col, juce::Colour colour, float thickness)
    {
        juce::Path p;
        bool started = false;
        for (int c = 0; c < columns; ++c)
        {
            // Columns no record fell into are skipped, so the path joins the neighbouring used
            // columns with a straight line instead of dropping to the floor.
            if (!used[static_cast<size_t>(c)]) continue;
            const float x = area.getX() + static_cast<float>(c) + 0.5f;
            const float y = yOf(col[static_cast<size_t>(c)]);
            if (!started)
                p.startNewSubPath(x, y);
            else
                p.lineTo(x, y);
            started = true;
        }
        g.setColour(colour);
        g.strokePath(p, juce::PathStrokeType(thickness));
    };

    // Gain reduction as a filled band hanging from 0 dB.
    {
        juce::Path band;
        // The path starts and ends on the 0 dB line at the area's edges and is closed. The fill
        // therefore lies between 0 dB and the reduction curve. It is painted before the traces so
        // they stay on top.
        band.startNewSubPath(area.getX(), yOf(0.0));
        for (int c = 0; c < columns; ++c)
            if (used[static_cast<size_t>(c)])
                band.lineTo(area.getX() + static_cast<float>(c) + 0.5f, yOf(grCol[static_cast<size_t>(c)]));
        band.lineTo(area.getRight(), yOf(0.0));
        band.closeSubPath();
        g.setColour(juce::Colour(0x5533a0ff));
        g.fillPath(band);
    }
    trace(inCol, juce::Colour(0xff8e9499), 1.2f);
    trace(outCol, juce::Colour(0xffd6b66d), 1.4f);
    trace(grCol, juce::Colour(0xff4fb0ff), 1.6f);

    // Legend.
    const struct
    {
        const char* name;
        juce::uint32 colour;
    } legend[] = {{"input peak", 0xff8e9499}, {"output peak", 0xffd6b66d}, {"gain reduction", 0xff4fb0ff}};
    g.setFont(juce::Font(13.0f));
    // Three entries 128 px apart take 384 px, starting 380 px left of the area's right edge.
    float lx = area.getRight() - 380.0f;
    for (const auto& l : legend)
    {
        g.setColour(juce::Colour(l.colour));
        g.fillRect(lx, 18.0f, 18.0f, 3.0f);
        g.setColour(text);
        g.drawText(l.name, juce::Rectangle<float>(lx + 24.0f, 10.0f, 100.0f, 18.0f), juce::Justification::centredLeft);
        lx += 128.0f;
    }
    return image;
}

bool writePng(const juce::Image& image, juce::OutputStream& out)
{
    juce::PNGImageFormat png;
    return png.writeImageToStream(image, out);
}
} // namespace qbcomp
