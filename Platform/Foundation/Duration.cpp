/*
 * Converts between fractional seconds and the attosecond count, and builds the text from the
 * double form.
 */
#include "Platform/Foundation/Duration.h"

#include "Platform/Foundation/Description.h"

#include <cmath>

namespace platform {

Duration Duration::seconds(double value) {
    double whole = std::trunc(value);
    // Splitting first keeps the llround argument within 64 bits: -1.5 gives -1 and -0.5, summing
    // to -1.5e18 attoseconds.
    double fraction = value - whole;
    return fromAttoseconds(Attoseconds(whole) * attosecondsPerSecond +
                           Attoseconds(std::llround(fraction * 1e18)));
}

double Duration::inSeconds() const {
    auto [s, a] = components();
    return double(s) + double(a) * 1e-18;
}

std::string Duration::description() const {
    return describeDouble(inSeconds()) + " seconds";
}

} // namespace platform
