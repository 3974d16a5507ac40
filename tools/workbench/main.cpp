// vlnwkb - the Vorlane database workbench.
//
//   vlnwkb                      interactive session
//   vlnwkb <command> <args...>  carries out one command and ends
#include <string>
#include <string_view>

#include "codepage.h"
#include "console.h"
#include "vlneng51.h"
#include "workbench.h"

namespace {

bool isSecretOption(std::string_view word) {
  return word.size() > 2 && word[0] == '-' &&
         (word[1] == 'p' || word[1] == 'P' || word[1] == 'k' || word[1] == 'K');
}

// The command line as it may be shown or remembered: the value of every
// password or key option after the command word is replaced by "***".
std::string maskSecrets(std::string_view line) {
  std::string shown;
  bool commandWord = true;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      shown += line[i++];
      continue;
    }
    std::size_t end = line.find(' ', i);
    if (end == std::string_view::npos) end = line.size();
    std::string_view word = line.substr(i, end - i);
    if (!commandWord && isSecretOption(word)) {
      shown += word.substr(0, 2);
      shown += "***";
    } else {
      shown += word;
    }
    commandWord = false;
    i = end;
  }
  return shown;
}

}  // namespace

int main(int argc, char** argv) {
  const bool batch = argc >= 3;
  vlnwkb::Console console(!batch);
  console.setHistoryFilter([](std::string_view line) { return maskSecrets(line) == line; });
  vlnwkb::Workbench workbench(console);
  workbench.printBanner();

  if (batch) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
      line += vlnwkb::utf8To1252(argv[i]);
      line += ' ';
    }
    console.line("Executing command " + maskSecrets(line) + "...");
    workbench.execute(line);
  } else {
    console.line("Type 'help' to get a list of available commands.");
    for (;;) {
      console.line("");
      auto line = console.readCommand("vlnwkb> ");
      if (!line || !workbench.execute(*line)) break;
    }
    console.line("");
  }
  VlnRltnCloseAll();
  return 0;
}
