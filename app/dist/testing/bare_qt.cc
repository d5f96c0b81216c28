// A bare Qt program that hands Qt every argument it gets, as velk once did: what Qt itself
// does with its command-line options and plugin variables, for the options test to compare.

#include <QGuiApplication>

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  return 0;
}
