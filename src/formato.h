// How the dialogue formats a result's value: as the stream writes a float
// by default (%g with six significant digits, "inf" for an infinity), but
// without the stream's locale and C layer.
#ifndef FORMATO_H
#define FORMATO_H

#include <charconv>
#include <cstddef>
#include <system_error>

// Significant digits of a value, as the stream's default precision.
constexpr int cifreValore = 6;

// The room a value can take: a sign, the digits, the point and an
// exponent of at most three digits with its sign ("-1.23456e-308"). No
// double, so no float, takes more in this format; an infinity ("-inf")
// and the fixed notation, used only for exponents from -4 to 5
// ("-0.000123456"), take less.
constexpr std::size_t spazioValore = 1 + cifreValore + 1 + 2 + 3;

// Formats `valore` into the `spazioValore` characters from `primo` on,
// which are always enough; returns the end of what it wrote.
inline char *formattaValore(char *primo, float valore) {
  const std::to_chars_result fine =
      std::to_chars(primo, primo + spazioValore, static_cast<double>(valore),
                    std::chars_format::general, cifreValore);
  return fine.ec == std::errc() ? fine.ptr : primo;
}

#endif
