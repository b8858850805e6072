// Decimal text of a floating-point number for error messages: the shortest digits that read
// back to the same double, in plain positional notation (never an exponent), with ".0" added
// when no decimal point would show ("1.0", "0.1", "-0.0", "1000000000000000000000.0"); "NaN",
// "inf" and "-inf" for the others. Freestanding: no libm, no locale, no allocation beyond the
// returned text.
#pragma once

#include <string>

namespace kestrune_types::detail {

std::string float_text(double value);

}  // namespace kestrune_types::detail
