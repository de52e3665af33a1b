// The arithmetic core: two single-precision operands and the four
// operations on them. No input, no output, no checks: the dialogue in
// main.cpp decides what to ask for and when.
#ifndef CALCOLATRICE_H
#define CALCOLATRICE_H

class calcolatrice {
 public:
  // Replaces both operands; the first is the left-hand side of every
  // operation (minuend, dividend).
  void setDati(float primo, float secondo) {
    primoNumero = primo;
    secondoNumero = secondo;
  }

  // Each operation is one IEEE 754 operation whose result is rounded to
  // single precision: callers get that float, not a double.
  float somma() const { return primoNumero + secondoNumero; }
  float sottrazione() const { return primoNumero - secondoNumero; }
  float moltiplicazione() const { return primoNumero * secondoNumero; }
  // No check of the divisor: 1/0 gives an infinity and 0/0 a NaN, as
  // IEEE 754 says. The dialogue never divides while a number is zero.
  float divisione() const { return primoNumero / secondoNumero; }

 private:
  float primoNumero = 0.0F;
  float secondoNumero = 0.0F;
};

#endif
