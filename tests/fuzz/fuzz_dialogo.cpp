// The whole dialogue under libFuzzer, in process: each input is the
// program's standard input, its standard output and error are captured,
// and every run must end as a run whose input merely ends does: exit
// status 0, the first prompt first, the farewell last, nothing on standard
// error. AddressSanitizer and UBSan watch every run; a crash, a report of
// theirs, a broken rule here (abort) or a run that does not end (libFuzzer's
// -timeout) fails the fuzzer, which keeps the input that did it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

// The program itself, its entry function renamed so that it can be called
// here once for each input.
#define main calcolatrice_main
#include "../../src/main.cpp"
#undef main

namespace {

bool finisceCon(const std::string &testo, const std::string &fine) {
  return testo.size() >= fine.size() &&
         testo.compare(testo.size() - fine.size(), fine.size(), fine) == 0;
}

}  // namespace

// The program unsyncs the C++ streams from C stdio as it starts, which
// gives them buffers of their own; done once here first, it changes
// nothing later, and the buffers swapped in below stay in place.
extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/) {
  std::ios::sync_with_stdio(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *dati, std::size_t n) {
  std::istringstream ingresso(std::string(reinterpret_cast<const char *>(dati), n));
  std::ostringstream uscita;
  std::ostringstream errori;
  std::streambuf *const cin = std::cin.rdbuf(ingresso.rdbuf());
  std::streambuf *const cout = std::cout.rdbuf(uscita.rdbuf());
  std::streambuf *const cerr = std::cerr.rdbuf(errori.rdbuf());
  std::cin.clear();
  std::cout.clear();
  motivo = 0;

  char nome[] = "calcolatrice";
  char *argv[] = {nome, nullptr};
  const int stato = calcolatrice_main(1, argv);

  std::cin.rdbuf(cin);
  std::cout.rdbuf(cout);
  std::cerr.rdbuf(cerr);
  std::cin.clear();
  std::cout.clear();
  const std::string scritto = uscita.str();
  if (stato != 0 || !errori.str().empty() ||
      scritto.rfind(" inserisci il primo numero\n", 0) != 0 ||
      !finisceCon(scritto, " sei uscito dal case")) {
    std::cerr << "fuzz_dialogo: exit status " << stato << ", standard error " << errori.str().size()
              << " bytes, standard output " << scritto.size()
              << " bytes, not from the first prompt to the farewell\n";
    std::abort();
  }
  return 0;
}
