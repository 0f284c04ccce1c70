#include "app/VeltranoApp.h"

// The services the command-line modes run on are wired here, where every library is at hand.
int main(int argc, char** argv) {
    veltrano::CommandLineServices services;
    veltrano::VeltranoApp application(argc, argv, std::move(services));
    return application.exec();
}
