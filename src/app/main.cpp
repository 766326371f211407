/*
 * Hands the process to lk::run, whose result becomes the exit code.
 */
#include "app/run.hpp"

int main(int argc, char** argv) { return lk::run(argc, argv); }
