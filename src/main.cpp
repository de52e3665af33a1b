// The console dialogue: asks for two numbers, then offers the menu until
// the user picks U. Each line goes out in one write and is flushed at
// once, so every prompt and menu is on the screen (or in the pipe)
// before the program waits.
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <limits>

#include "calcolatrice.h"
#include "formato.h"

namespace {

const char testoSbagliato[] = " I numeri inseriti sono sbagliati\n";

// The system's reason for the first write that failed, and for the read
// that failed with an error, for the one line on standard error.
int erroreScrittura = 0;
int erroreLettura = 0;

// Writes `n` characters and flushes them. False when the console can no
// longer be written; the first failure keeps its reason.
bool scrivi(const char *testo, std::size_t n) {
  if (!std::cout) {
    return false;
  }
  errno = 0;
  if (!std::cout.write(testo, static_cast<std::streamsize>(n)).flush()) {
    erroreScrittura = errno;
    return false;
  }
  return true;
}

// One line of text, its "\n" included: one write.
template <std::size_t N>
bool scriviRiga(const char (&riga)[N]) {
  return scrivi(riga, N - 1);
}

// A result: the label, the value and the line end, all built here and
// written at once.
template <std::size_t N>
bool scriviRisultato(const char (&etichetta)[N], float valore) {
  char riga[N + 16];  // room for the label, any value and the "\n"
  std::memcpy(riga, etichetta, N - 1);
  char *const fine = scriviValore(riga + N - 1, riga + sizeof riga - 1, valore);
  if (fine == nullptr) {
    return false;
  }
  *fine = '\n';
  return scrivi(riga, static_cast<std::size_t>(fine + 1 - riga));
}

bool scriviMenu() {
  return scriviRiga("Scegli la tua opzione\n") && scriviRiga("******************************\n") &&
         scriviRiga(" S: somma\n") && scriviRiga(" O: sottrazione\n") &&
         scriviRiga(" M: moltiplicazione\n") && scriviRiga(" D: divisione\n") &&
         scriviRiga(" U: uscita\n") && scriviRiga("******************************\n");
}

// How a read of the input came out.
enum class Lettura {
  letta,   // a value was read
  finita,  // the input has ended
  guasta,  // the input could not be read (an error, not its end)
  muta,    // the console can no longer be written
};

// Notes why a read failed: an error of the input itself rather than
// its end or an entry that is not a number.
Lettura guasto() {
  erroreLettura = errno;
  return Lettura::guasta;
}

// Writes the prompt and reads one number into `numero`, asking again
// after each entry that is not a number (the rest of that line is
// thrown away).
template <std::size_t N>
Lettura leggiNumero(const char (&richiesta)[N], float &numero) {
  for (;;) {
    if (!scriviRiga(richiesta)) {
      return Lettura::muta;
    }
    numero = 0.0F;  // stays 0 when the read finds the input already ended
    errno = 0;
    if (std::cin >> numero) {
      return Lettura::letta;
    }
    if (std::cin.bad()) {
      return guasto();
    }
    // A value too large for a float fails with +-max stored; anything
    // else that fails stores 0. Only the latter at the end of the input
    // means the input ran out (a final "1e", or nothing at all).
    const bool fuoriScala =
        numero == std::numeric_limits<float>::max() || numero == -std::numeric_limits<float>::max();
    if (std::cin.eof() && !fuoriScala) {
      return Lettura::finita;
    }
    std::cin.clear();
    errno = 0;
    std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    if (std::cin.bad()) {
      return guasto();
    }
    if (!scriviRiga(testoSbagliato)) {
      return Lettura::muta;
    }
  }
}

// Shows the menu and reads one option into `opzione`.
Lettura leggiOpzione(char &opzione) {
  if (!scriviMenu()) {
    return Lettura::muta;
  }
  errno = 0;
  if (std::cin >> opzione) {
    return Lettura::letta;
  }
  return std::cin.bad() ? guasto() : Lettura::finita;
}

// One line on standard error, as the system's own tools write it: the
// program, what failed and the system's reason, when there is one.
void avvisa(const char *cosa, int errore) {
  std::cerr << "calcolatrice: " << cosa;
  if (errore != 0) {
    std::cerr << ": " << std::strerror(errore);
  }
  std::cerr << std::endl;
}

}  // namespace

int main() {
  // Nothing here uses C stdio, so the streams need not keep in step with
  // it: each character then goes through one buffer, not two.
  std::ios::sync_with_stdio(false);

  calcolatrice calcolatore;
  float primoNumero = 0.0F;
  float secondoNumero = 0.0F;

  Lettura lettura = leggiNumero(" inserisci il primo numero\n", primoNumero);
  if (lettura == Lettura::letta) {
    lettura = leggiNumero(" inserisci il secondo numero\n", secondoNumero);
  }
  if (lettura == Lettura::letta) {
    calcolatore.setDati(primoNumero, secondoNumero);

    // The end of the input ends the dialogue as U does; so do an input
    // that cannot be read and a console that can no longer be written.
    char opzione = '\0';
    while (opzione != 'U' && (lettura = leggiOpzione(opzione)) == Lettura::letta) {
      bool scritto = true;
      switch (opzione) {
      case 'S':
        scritto = scriviRisultato("La somma dei due numeri e' ", calcolatore.somma());
        break;
      case 'O':
        scritto = scriviRisultato("La sottrazione dei due numeri e' ", calcolatore.sottrazione());
        break;
      case 'M':
        scritto =
            scriviRisultato("La moltiplicazione dei due numeri e' ", calcolatore.moltiplicazione());
        break;
      case 'D':
        // -0 compares equal to 0, so a negative zero is refused too.
        if (primoNumero == 0.0F || secondoNumero == 0.0F) {
          scritto = scriviRiga("Hai inserito dei numeri uguali a 0, cambia numeri \n");
        } else {
          scritto = scriviRisultato("La divisione dei due numeri e' ", calcolatore.divisione());
        }
        break;
      case 'U':
        break;
      default:
        scritto = scriviRiga(testoSbagliato);
        break;
      }
      if (!scritto) {
        lettura = Lettura::muta;
        break;
      }
    }
  }

  // Only the first failure is reported: one line on standard error.
  const bool guasta = lettura == Lettura::guasta;
  if (guasta) {
    avvisa("cannot read the input", erroreLettura);
  }
  // The farewell has no line end; it is flushed here all the same, so
  // that a failed write (a full disk, say) shows in the exit status.
  const char addio[] = " sei uscito dal case";
  if (lettura == Lettura::muta || !scrivi(addio, sizeof addio - 1)) {
    if (!guasta) {
      avvisa("cannot write the output", erroreScrittura);
    }
    return 1;
  }
  return guasta ? 1 : 0;
}
