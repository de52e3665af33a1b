// How the dialogue writes a result's value: as the stream writes a float
// by default (%g with six significant digits, "inf" for an infinity), but
// without the stream's locale and C layer.
#ifndef FORMATO_H
#define FORMATO_H

#include <charconv>
#include <system_error>

// Writes `valore` into [primo, ultimo); returns the end of what it wrote,
// or nullptr where that room is too short. 16 characters are always
// enough ("-1.17549e-38" is the longest value there is).
inline char *scriviValore(char *primo, char *ultimo, float valore) {
  const std::to_chars_result fine =
      std::to_chars(primo, ultimo, static_cast<double>(valore), std::chars_format::general, 6);
  return fine.ec == std::errc() ? fine.ptr : nullptr;
}

#endif
