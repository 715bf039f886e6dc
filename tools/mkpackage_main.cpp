#include "tools/mkpackage_command.h"

#include <clocale>
#include <iostream>

int main(int argc, char** argv)
{
    // Version texts are shown in the locale's codeset.
    std::setlocale(LC_ALL, "");
    return RunMkpackage(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
