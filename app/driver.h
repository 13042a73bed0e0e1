// The program driver: reads the command line, builds the configuration and
// the machine context, starts the front end, offers the cartridge file dialog
// and runs the cartridge program in the frame loop or the benchmark loop.
#pragma once

// The whole run; returns the process exit code (0 or 1).
int Mossvale__USA__main(int argc, char** argv);
