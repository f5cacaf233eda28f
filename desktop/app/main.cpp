// tovelo-desktop: the desktop app.

#include "app/shell/startup.hpp"

int main(int argc, char** argv) { return shell::run(shell::app_parts(argc, argv)); }
