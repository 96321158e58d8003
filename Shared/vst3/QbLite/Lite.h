// qb::Lite: the table of a Lite product: the fixed values of the full engine's settings and the links from Lite
// controls into the full value array. Built on the message thread; build() only reads the table and is safe on the
// audio thread (it allocates nothing).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace qb
{
struct Lite
{
    struct Link
    {
        std::int32_t control = 0;                 // index into the Lite (host) value array
        std::function<void(float, float*)> apply; // writes the control's value into the full array
    };

    std::vector<float> fixed; // one value per full-engine setting, in full-list order
    std::vector<Link> links;  // applied in the order they were added

    // Appends a link with its own effect on the full array.
    void link(int control, std::function<void(float, float*)> apply);

    // Appends a link that copies the control's value unchanged into the full array at fullIndex. A link whose control
    // is negative or whose fullIndex lies outside fixed (set fixed first) would write out of bounds and is not added.
    void link(int control, int fullIndex);

    // Sets one fixed value; an index outside fixed changes nothing.
    void fix(int fullIndex, float value);

    // Writes the full array for the Lite values into target (fixed.size() entries): fixed first, then every link in
    // order, so a later link wins. Any thread; allocates nothing.
    void build(const float* liteValues, float* target) const;
};
} // namespace qb
