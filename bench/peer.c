/* The benchmark's peer: the calculator's dialogue in plain C stdio, one
 * fflush per line, as a C programmer would write it. It writes the same
 * transcript as the calculator for the benchmark's sessions (two numbers,
 * then options until U or the end of the input), so that both can be
 * measured on the same work. Bad numbers are not asked for again. */
#include <stdio.h>

static void line(const char *text) {
  fputs(text, stdout);
  fflush(stdout);
}

static void result(const char *label, float value) {
  printf("%s%g\n", label, (double)value);
  fflush(stdout);
}

int main(void) {
  float first = 0.0f;
  float second = 0.0f;
  char option = '\0';

  line(" inserisci il primo numero\n");
  if (scanf("%f", &first) != 1) {
    return 1;
  }
  line(" inserisci il secondo numero\n");
  if (scanf("%f", &second) != 1) {
    return 1;
  }
  do {
    line("Scegli la tua opzione\n");
    line("******************************\n");
    line(" S: somma\n");
    line(" O: sottrazione\n");
    line(" M: moltiplicazione\n");
    line(" D: divisione\n");
    line(" U: uscita\n");
    line("******************************\n");
    if (scanf(" %c", &option) != 1) {
      break;
    }
    switch (option) {
    case 'S':
      result("La somma dei due numeri e' ", first + second);
      break;
    case 'O':
      result("La sottrazione dei due numeri e' ", first - second);
      break;
    case 'M':
      result("La moltiplicazione dei due numeri e' ", first * second);
      break;
    case 'D':
      if (first == 0.0f || second == 0.0f) {
        line("Hai inserito dei numeri uguali a 0, cambia numeri \n");
      } else {
        result("La divisione dei due numeri e' ", first / second);
      }
      break;
    case 'U':
      break;
    default:
      line(" I numeri inseriti sono sbagliati\n");
      break;
    }
  } while (option != 'U');
  fputs(" sei uscito dal case", stdout);
  return fflush(stdout) == 0 ? 0 : 1;
}
