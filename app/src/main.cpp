// velmora-ocr: the screen-text reader's program.
#include "app.h"

int main() {
  auto shell = velmora_shell::make_platform_shell();
  return velmora::app_entry(*shell, velmora_shell::compiled_page_assets());
}
