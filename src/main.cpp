/*
 * Passes the command line to app::run, then returns 0.
 */
#include "app/run.hpp"

int main(int argc, char** argv) { app::run(argc, argv); }
