// The console dialogue: asks for two numbers, then offers the menu until
// the user picks U. Every line ends with std::endl, so each prompt and
// menu is on the screen (or in the pipe) before the program waits.
#include <iostream>
#include <limits>

#include "calcolatrice.h"

namespace {

const char *const testoSbagliato = " I numeri inseriti sono sbagliati";

// Writes the prompt and reads one number into `numero`, asking again
// after each entry that is not a number (the rest of that line is
// thrown away). Returns false once the input has ended or the console
// can no longer be written.
bool leggiNumero(const char *richiesta, float &numero) {
  for (;;) {
    std::cout << richiesta << std::endl;
    if (!std::cout) {
      return false;
    }
    numero = 0.0F;  // stays 0 when the read finds the input already ended
    if (std::cin >> numero) {
      return true;
    }
    // A value too large for a float fails with +-max stored; anything
    // else that fails stores 0. Only the latter at the end of the input
    // means the input ran out (a final "1e", or nothing at all).
    const bool fuoriScala =
        numero == std::numeric_limits<float>::max() || numero == -std::numeric_limits<float>::max();
    if (std::cin.eof() && !fuoriScala) {
      return false;
    }
    std::cin.clear();
    std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    std::cout << testoSbagliato << std::endl;
  }
}

}  // namespace

int main() {
  // Nothing here uses C stdio, so the streams need not keep in step with
  // it: each character then goes through one buffer, not two. Lines still
  // reach the console one write at a time, at each std::endl.
  std::ios::sync_with_stdio(false);

  calcolatrice calcolatore;
  float primoNumero = 0.0F;
  float secondoNumero = 0.0F;

  if (leggiNumero(" inserisci il primo numero", primoNumero) &&
      leggiNumero(" inserisci il secondo numero", secondoNumero)) {
    calcolatore.setDati(primoNumero, secondoNumero);

    char opzione = '\0';
    do {
      std::cout << "Scegli la tua opzione" << std::endl
                << "******************************" << std::endl
                << " S: somma" << std::endl
                << " O: sottrazione" << std::endl
                << " M: moltiplicazione" << std::endl
                << " D: divisione" << std::endl
                << " U: uscita" << std::endl
                << "******************************" << std::endl;
      // The end of the input ends the dialogue as U does; so does a
      // console that can no longer be written.
      if (!std::cout || !(std::cin >> opzione)) {
        break;
      }
      switch (opzione) {
      case 'S':
        std::cout << "La somma dei due numeri e' " << calcolatore.somma() << std::endl;
        break;
      case 'O':
        std::cout << "La sottrazione dei due numeri e' " << calcolatore.sottrazione() << std::endl;
        break;
      case 'M':
        std::cout << "La moltiplicazione dei due numeri e' " << calcolatore.moltiplicazione()
                  << std::endl;
        break;
      case 'D':
        // -0 compares equal to 0, so a negative zero is refused too.
        if (primoNumero == 0.0F || secondoNumero == 0.0F) {
          std::cout << "Hai inserito dei numeri uguali a 0, cambia numeri " << std::endl;
        } else {
          std::cout << "La divisione dei due numeri e' " << calcolatore.divisione() << std::endl;
        }
        break;
      case 'U':
        break;
      default:
        std::cout << testoSbagliato << std::endl;
        break;
      }
    } while (opzione != 'U');
  }

  std::cout << " sei uscito dal case";
  // The farewell has no line end; flush it here so that a failed write
  // (a full disk, say) shows in the exit status.
  std::cout.flush();
  return std::cout ? 0 : 1;
}
