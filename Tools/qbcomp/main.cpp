// qbcomp: renders audio files through Quillbrae Comp Lite from the command line (qbcomp --help).
#include "Cli.h"

#include <iostream>

int main(int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));
    return qbcomp::run(args, qbcomp::productEngines(), std::cout, std::cerr);
}
