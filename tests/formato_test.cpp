// The program writes each result's value with std::to_chars (general
// notation, six significant digits) instead of through the stream. Both
// must give the same characters for every float a result can be, on every
// runtime the program is built for: the edges, then a seeded random sample
// of bit patterns.
#include "formato.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>

namespace {

// What the program writes for a result, in the room it gives the value.
std::string comeIlProgramma(float valore) {
  char cifre[spazioValore];
  return std::string(cifre, formattaValore(cifre, valore));
}

// What the stream writes for it by default.
std::string comeLoStream(float valore) {
  std::ostringstream testo;
  testo << valore;
  return testo.str();
}

float daiBit(std::uint32_t bit) {
  float valore = 0.0F;
  std::memcpy(&valore, &bit, sizeof valore);
  return valore;
}

struct Bordo {
  const char *nome;
  float valore;
  const char *atteso;  // what both must write
};

void PrintTo(const Bordo &bordo, std::ostream *os) { *os << bordo.nome; }

class Formato : public testing::TestWithParam<Bordo> {};

TEST_P(Formato, ToCharsWritesWhatTheStreamWrites) {
  const Bordo &bordo = GetParam();
  EXPECT_EQ(comeLoStream(bordo.valore), bordo.atteso);
  EXPECT_EQ(comeIlProgramma(bordo.valore), bordo.atteso);
}

using limiti = std::numeric_limits<float>;

INSTANTIATE_TEST_SUITE_P(
    Bordi, Formato,
    testing::Values(Bordo{"zero", 0.0F, "0"}, Bordo{"negative_zero", -0.0F, "-0"},
                    Bordo{"infinity", limiti::infinity(), "inf"},
                    Bordo{"negative_infinity", -limiti::infinity(), "-inf"},
                    Bordo{"smallest_subnormal", limiti::denorm_min(), "1.4013e-45"},
                    Bordo{"smallest_normal", limiti::min(), "1.17549e-38"},
                    Bordo{"largest", limiti::max(), "3.40282e+38"},
                    Bordo{"lowest", limiti::lowest(), "-3.40282e+38"},
                    Bordo{"longest_fixed", -0.000123456F, "-0.000123456"},
                    Bordo{"below_1e_minus_4_is_an_exponent", 0.0000125F, "1.25e-05"},
                    Bordo{"1e_minus_4_is_not", 0.0001F, "0.0001"},
                    Bordo{"six_digits_whole", 999999.0F, "999999"},
                    Bordo{"seven_digits_is_an_exponent", 1000000.0F, "1e+06"},
                    Bordo{"rounds_up_into_an_exponent", 999999.5F, "1e+06"},
                    // The seventh digit exactly 5, nothing after it: ties go
                    // to the even sixth digit.
                    Bordo{"tie_to_even_down", 123456.5F, "123456"},
                    Bordo{"tie_to_even_up", 123457.5F, "123458"},
                    Bordo{"tie_in_exponent_form", 1234565.0F, "1.23456e+06"},
                    Bordo{"tie_in_exponent_form_up", 1234575.0F, "1.23458e+06"},
                    Bordo{"just_above_a_tie", 2.0000005F, "2"},
                    Bordo{"one_third", 1.0F / 3.0F, "0.333333"},
                    Bordo{"two_thirds", 2.0F / 3.0F, "0.666667"},
                    Bordo{"trailing_zeros_dropped", 3.5F, "3.5"}),
    [](const testing::TestParamInfo<Bordo> &p) { return std::string(p.param.nome); });

TEST(Formato, RandomFloatsAreWrittenTheSameWay) {
  std::mt19937 casuale(20261216U);
  int diversi = 0;
  for (int i = 0; i < 200000; ++i) {
    const std::uint32_t bit = static_cast<std::uint32_t>(casuale());
    const float valore = daiBit(bit);
    // No result is ever a NaN: both numbers are finite (the program
    // refuses what is not), and so no operation on them gives one. The
    // runtimes differ there anyway: MinGW's stream writes "nan" for a
    // negative NaN where to_chars writes "-nan".
    if (std::isnan(valore)) {
      continue;
    }
    const std::string programma = comeIlProgramma(valore);
    const std::string stream = comeLoStream(valore);
    if (programma != stream && ++diversi <= 10) {
      ADD_FAILURE() << "bits 0x" << std::hex << bit << ": to_chars writes " << programma
                    << ", the stream " << stream;
    }
  }
  EXPECT_EQ(diversi, 0);
}

}  // namespace
