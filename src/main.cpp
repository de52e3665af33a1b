// The dialogue: asks for two numbers, then offers the menu until the user
// picks U or the input ends. Each line goes to standard output in one
// write: it is put into cout's stream buffer whole, and the buffer is
// flushed at its line end. That flush is what the dialogue's line end is;
// it is also where a failed write shows, with the system's reason. (Every
// prompt and menu would be out before the program waits anyway, as cin is
// tied to cout.) With an option, the program prints its help or its
// version instead.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <limits>
#include <optional>
#include <streambuf>

#include "calcolatrice.h"
#include "formato.h"

namespace {

const char testoSbagliato[] = " I numeri inseriti sono sbagliati\n";

// How the dialogue ended, when it did not go on.
enum class Fine {
  uscita,            // U, or the end of the input
  letturaFallita,    // the input could not be read (an error, not its end)
  scritturaFallita,  // standard output could not be written
};

// The system's reason for the failure that ended the dialogue, if any.
// Only the first failure is reported, so one is enough.
int motivo = 0;

// Puts `n` characters into `buffer` and flushes them: one write. False
// when that fails, with errno telling why.
bool scriviSu(std::streambuf &buffer, const char *testo, std::size_t n) {
  errno = 0;
  return buffer.sputn(testo, static_cast<std::streamsize>(n)) == static_cast<std::streamsize>(n) &&
         buffer.pubsync() == 0;
}

// Writes `n` characters to standard output; a failure keeps its reason.
// A write that failed leaves its line in cout's buffer, which the C++
// library would flush once more as the program ends: the line, or all of
// it again after the part a short write got out. So cout lets go of that
// buffer, and nothing more reaches standard output. (Nothing more is
// asked of it either: a failed write ends the dialogue.)
bool scrivi(const char *testo, std::size_t n) {
  if (scriviSu(*std::cout.rdbuf(), testo, n)) {
    return true;
  }
  motivo = errno;
  std::cout.rdbuf(nullptr);
  return false;
}

// One line of text, its "\n" included.
template <std::size_t N>
bool scriviRiga(const char (&riga)[N]) {
  return scrivi(riga, N - 1);
}

// A result: the label, the value and the line end, built here and written
// together.
template <std::size_t N>
bool scriviRisultato(const char (&etichetta)[N], float valore) {
  char riga[N - 1 + spazioValore + 1];
  std::memcpy(riga, etichetta, N - 1);
  char *const fine = formattaValore(riga + N - 1, valore);
  *fine = '\n';
  return scrivi(riga, static_cast<std::size_t>(fine + 1 - riga));
}

bool scriviMenu() {
  return scriviRiga("Scegli la tua opzione\n") && scriviRiga("******************************\n") &&
         scriviRiga(" S: somma\n") && scriviRiga(" O: sottrazione\n") &&
         scriviRiga(" M: moltiplicazione\n") && scriviRiga(" D: divisione\n") &&
         scriviRiga(" U: uscita\n") && scriviRiga("******************************\n");
}

// A read that failed with an error of the input itself (badbit), rather
// than at its end or on an entry that is not a number.
Fine letturaFallita() {
  motivo = errno;
  return Fine::letturaFallita;
}

// The number just read is the whole entry: white space or the end of the
// input follows it. Anything else right after it ("3,5", "7abc", "2S")
// makes the entry bad, so that a value the user did not type is never
// used. The character is only looked at: it stays in the input.
bool numeroIntero() {
  if (std::cin.eof()) {
    return true;
  }
  const std::istream::int_type dopo = std::cin.peek();
  return dopo == std::istream::traits_type::eof() ||
         std::isspace(std::istream::traits_type::to_char_type(dopo)) != 0;
}

// Writes the prompt and reads one number into `numero`, asking again
// after each bad entry: one that is not a number, or a number with more
// right after it. The rest of that line is thrown away. Returns how the
// dialogue ended, or nothing once a number is read.
template <std::size_t N>
std::optional<Fine> leggiNumero(const char (&richiesta)[N], float &numero) {
  for (;;) {
    if (!scriviRiga(richiesta)) {
      return Fine::scritturaFallita;
    }
    numero = 0.0F;  // stays 0 when the read finds the input already ended
    errno = 0;
    const bool letto = static_cast<bool>(std::cin >> numero);
    const bool intero = letto && numeroIntero();
    // An error of the input sets badbit, wherever in the number it came,
    // or in the look past it.
    if (std::cin.bad()) {
      return letturaFallita();
    }
    if (intero) {
      return std::nullopt;
    }
    if (!letto) {
      // A value too large for a float fails with +-max stored; anything
      // else that fails stores 0. Only the latter at the end of the input
      // means the input ran out (a final "1e", or nothing at all).
      const bool fuoriScala = numero == std::numeric_limits<float>::max() ||
                              numero == -std::numeric_limits<float>::max();
      if (std::cin.eof() && !fuoriScala) {
        return Fine::uscita;
      }
      std::cin.clear();
    }
    errno = 0;
    std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    // So does one in the rest of the line.
    if (std::cin.bad()) {
      return letturaFallita();
    }
    if (!scriviRiga(testoSbagliato)) {
      return Fine::scritturaFallita;
    }
  }
}

// Shows the menu and reads one option into `opzione`. Returns how the
// dialogue ended, or nothing once an option is read.
std::optional<Fine> leggiOpzione(char &opzione) {
  if (!scriviMenu()) {
    return Fine::scritturaFallita;
  }
  errno = 0;
  if (std::cin >> opzione) {
    return std::nullopt;
  }
  return std::cin.bad() ? letturaFallita() : Fine::uscita;
}

// Appends as much of `testo` as fits before `fine`.
void aggiungi(char *&dove, const char *fine, const char *testo) {
  const std::size_t n = std::min(std::strlen(testo), static_cast<std::size_t>(fine - dove));
  std::memcpy(dove, testo, n);
  dove += n;
}

// What a line on standard error starts with, and its most bytes, its
// "\n" included.
constexpr char nomeAvviso[] = "calcolatrice: ";
constexpr std::size_t lunghezzaAvviso = 256;

// One line on standard error, as the system's own tools write it: the
// program's name, then `parti` one after another. Built whole and written
// at once, so that it cannot be split by another program's writes to the
// same place.
void scriviAvviso(std::initializer_list<const char *> parti) {
  char riga[lunghezzaAvviso] = {};
  char *dove = riga;
  const char *const fine = riga + sizeof riga - 1;  // room for the "\n"
  aggiungi(dove, fine, nomeAvviso);
  for (const char *parte : parti) {
    aggiungi(dove, fine, parte);
  }
  *dove++ = '\n';
  scriviSu(*std::cerr.rdbuf(), riga, static_cast<std::size_t>(dove - riga));
}

// What failed, and the system's reason when there is one.
void avvisa(const char *cosa) {
  if (motivo != 0) {
    scriviAvviso({cosa, ": ", std::strerror(motivo)});
  } else {
    scriviAvviso({cosa});
  }
}

// The farewell has no line end; it is flushed all the same, so that a
// failed write (a full disk, say) shows in the exit status.
bool scriviAddio() {
  const char addio[] = " sei uscito dal case";
  return scrivi(addio, sizeof addio - 1);
}

// Ends the run as the dialogue ended; returns the exit status.
int termina(Fine fine) {
  switch (fine) {
  case Fine::uscita:
    if (scriviAddio()) {
      return 0;
    }
    avvisa("cannot write the output");
    return 1;
  case Fine::letturaFallita:
    // The farewell as at the end of the input; if it cannot be written
    // either, the read stays the failure reported.
    avvisa("cannot read the input");
    scriviAddio();
    return 1;
  case Fine::scritturaFallita:
    avvisa("cannot write the output");
    return 1;
  }
  return 1;
}

// The line for an argument the program does not know. However long the
// argument, the line ends in the hint: an argument too long for the line
// is cut at the start of a character (a UTF-8 one may take several
// bytes), and "..." marks the cut.
void avvisaArgomento(const char *argomento) {
  const char prima[] = "argomento non riconosciuto: ";
  const char dopo[] = "; vedi calcolatrice --help";
  const char taglio[] = "...";
  constexpr std::size_t spazio =
      lunghezzaAvviso - 1 - (sizeof nomeAvviso - 1) - (sizeof prima - 1) - (sizeof dopo - 1);
  char corto[spazio + 1] = {};
  std::size_t n = std::strlen(argomento);
  const char *segno = "";
  if (n > spazio) {
    n = spazio - (sizeof taglio - 1);
    while (n > 0 && (static_cast<unsigned char>(argomento[n]) & 0xC0U) == 0x80U) {
      --n;
    }
    segno = taglio;
  }
  std::memcpy(corto, argomento, n);
  scriviAvviso({prima, corto, segno, dopo});
}

// The options, for whoever asks the program what it is before using it.
// Windows programs take /? for help as well.
#ifdef _WIN32
#define SINOSSI "[/? | -h | --help | --version]"
#define VOCI                                        \
  "  /?, -h, --help  mostra questo aiuto ed esce\n" \
  "  --version       mostra la versione ed esce\n"
#else
#define SINOSSI "[-h | --help | --version]"
#define VOCI                                    \
  "  -h, --help  mostra questo aiuto ed esce\n" \
  "  --version   mostra la versione ed esce\n"
#endif
const char testoAiuto[] = "Uso: calcolatrice " SINOSSI
                          "\n"
                          "Calcolatrice interattiva: chiede due numeri, poi mostra un menu\n"
                          "(S somma, O sottrazione, M moltiplicazione, D divisione, U uscita)\n"
                          "e lo ripropone dopo ogni risultato, fino alla scelta U.\n"
                          "Senza opzioni avvia il dialogo.\n"
                          "\n" VOCI;
const char testoVersione[] = "calcolatrice " CALCOLATRICE_VERSION "\n";

bool eAiuto(const char *argomento) {
#ifdef _WIN32
  if (std::strcmp(argomento, "/?") == 0) {
    return true;
  }
#endif
  return std::strcmp(argomento, "-h") == 0 || std::strcmp(argomento, "--help") == 0;
}

// Acts on the command line, if there is one: help or the version, each
// one write, or a line on standard error for an argument the program does
// not know. Returns the exit status, or nothing with no arguments.
std::optional<int> opzioni(int argc, char *argv[]) {
  if (argc < 2) {
    return std::nullopt;
  }
  bool aiuto = false;
  for (int i = 1; i < argc; ++i) {
    if (eAiuto(argv[i])) {
      aiuto = true;
    } else if (std::strcmp(argv[i], "--version") != 0) {
      avvisaArgomento(argv[i]);
      return 2;
    }
  }
  if (aiuto ? scriviRiga(testoAiuto) : scriviRiga(testoVersione)) {
    return 0;
  }
  avvisa("cannot write the output");
  return 1;
}

}  // namespace

int main(int argc, char *argv[]) {
  // Nothing here uses C stdio, so the C++ streams need not keep in step
  // with it: unsynced, cin and cout get buffers of their own rather than
  // handing each operation to C stdio's.
  std::ios::sync_with_stdio(false);
  if (const std::optional<int> stato = opzioni(argc, argv)) {
    return *stato;
  }

  calcolatrice calcolatore;
  float primoNumero = 0.0F;
  float secondoNumero = 0.0F;
  if (const std::optional<Fine> fine = leggiNumero(" inserisci il primo numero\n", primoNumero)) {
    return termina(*fine);
  }
  if (const std::optional<Fine> fine =
          leggiNumero(" inserisci il secondo numero\n", secondoNumero)) {
    return termina(*fine);
  }
  calcolatore.setDati(primoNumero, secondoNumero);

  for (;;) {
    char opzione = '\0';
    if (const std::optional<Fine> fine = leggiOpzione(opzione)) {
      return termina(*fine);
    }
    bool scritto = true;
    switch (opzione) {
    case 'U':
      return termina(Fine::uscita);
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
    default:
      scritto = scriviRiga(testoSbagliato);
      break;
    }
    if (!scritto) {
      return termina(Fine::scritturaFallita);
    }
  }
}
