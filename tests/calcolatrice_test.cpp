// The arithmetic core: results in single precision, the first operand on
// the left, and operations that leave the operands as they are.
#include "calcolatrice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>

namespace {

enum class Operazione { somma, sottrazione, moltiplicazione, divisione };

// Turns the operation named in a table row into the matching call, so one test body can serve all
// four.
float esegui(const calcolatrice &c, Operazione op) {
  switch (op) {
  case Operazione::somma:
    return c.somma();
  case Operazione::sottrazione:
    return c.sottrazione();
  case Operazione::moltiplicazione:
    return c.moltiplicazione();
  case Operazione::divisione:
    return c.divisione();
  }
  // Reached only by a value that is none of the enumerators. No row expects a NaN, so such a value
  // would fail its comparison.
  return std::numeric_limits<float>::quiet_NaN();
}

// A float that compares bit for bit, and shows itself with its exact
// value and its bits: six digits alone cannot tell two neighbouring floats
// apart.
struct Bit {
  float valore;
};

// Copies the bytes instead of casting the pointer, which would break the aliasing rules.
std::uint32_t bits(float f) {
  std::uint32_t b = 0;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// Stricter than == on floats: 0 and -0 differ here, while two NaNs with the same bits are equal.
bool operator==(Bit a, Bit b) { return bits(a.valore) == bits(b.valore); }

// GoogleTest finds this overload by argument type when a comparison fails. The last manipulators
// undo hexfloat and hex, which would otherwise stick to the stream.
void PrintTo(Bit b, std::ostream *os) {
  *os << b.valore << " (" << std::hexfloat << b.valore << ", bits 0x" << std::hex << bits(b.valore)
      << ")" << std::defaultfloat << std::dec;
}

struct Caso {
  const char *nome;
  float primo;
  float secondo;
  Operazione op;
  float atteso;  // compared bit for bit
};

void PrintTo(const Caso &caso, std::ostream *os) { *os << caso.nome; }

class Risultato : public testing::TestWithParam<Caso> {};

TEST_P(Risultato, IsTheSinglePrecisionResultBitForBit) {
  const Caso &caso = GetParam();
  calcolatrice c;
  c.setDati(caso.primo, caso.secondo);
  EXPECT_EQ(Bit{esegui(c, caso.op)}, Bit{caso.atteso});
}

// The float nearest 2/7 (0.285714...), written out bit for bit.
const float dueSettimi = 0x1.24924ap-2F;

// The sum of 0.1F and 0.2F is about 0.3000000045, and the nearest float is 0.3F; in double, 0.1 +
// 0.2 misses 0.3. The overflowing product is 1e40, past the largest float, about 3.4e38. Each name
// becomes part of a test's name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Calcolatrice, Risultato,
    testing::Values(
        Caso{"sum_7_2", 7.0F, 2.0F, Operazione::somma, 9.0F},
        Caso{"difference_7_2", 7.0F, 2.0F, Operazione::sottrazione, 5.0F},
        Caso{"product_7_2", 7.0F, 2.0F, Operazione::moltiplicazione, 14.0F},
        Caso{"quotient_7_2", 7.0F, 2.0F, Operazione::divisione, 3.5F},
        Caso{"difference_2_7_first_on_the_left", 2.0F, 7.0F, Operazione::sottrazione, -5.0F},
        Caso{"quotient_2_7_first_on_the_left", 2.0F, 7.0F, Operazione::divisione, dueSettimi},
        Caso{"sum_0_1_and_0_2_is_the_float_0_3", 0.1F, 0.2F, Operazione::somma, 0.3F},
        Caso{"product_overflows_to_infinity", 1e20F, 1e20F, Operazione::moltiplicazione,
             std::numeric_limits<float>::infinity()},
        Caso{"quotient_by_zero_is_signed_infinity", -1.0F, 0.0F, Operazione::divisione,
             -std::numeric_limits<float>::infinity()}),
    [](const testing::TestParamInfo<Caso> &p) { return std::string(p.param.nome); });

// The sum runs between two divisions, so an operation that stored its result in an operand would
// change a later value.
TEST(Calcolatrice, RepeatedCallsReturnTheSameValue) {
  calcolatrice c;
  c.setDati(1.0F, 3.0F);
  const float prima = c.divisione();
  EXPECT_EQ(Bit{c.somma()}, Bit{4.0F});
  EXPECT_EQ(Bit{c.divisione()}, Bit{prima});
  EXPECT_EQ(Bit{c.somma()}, Bit{4.0F});
}

// Both operands change, so a stale one shows: the sum would be 11 with the old first, 12 with the
// old second.
TEST(Calcolatrice, SetDatiReplacesBothOperands) {
  calcolatrice c;
  c.setDati(7.0F, 2.0F);
  c.setDati(10.0F, 4.0F);
  EXPECT_EQ(Bit{c.somma()}, Bit{14.0F});
  EXPECT_EQ(Bit{c.sottrazione()}, Bit{6.0F});
  EXPECT_EQ(Bit{c.moltiplicazione()}, Bit{40.0F});
  EXPECT_EQ(Bit{c.divisione()}, Bit{2.5F});
}

// Uses isnan, not Bit, because a NaN has many bit patterns.
TEST(Calcolatrice, ZeroByZeroIsNotANumber) {
  calcolatrice c;
  c.setDati(0.0F, 0.0F);
  EXPECT_TRUE(std::isnan(c.divisione()));
}

}  // namespace
