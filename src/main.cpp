/*
 * Hands the process arguments to VantrelApp::run and exits with its result.
 */
#include "app/views/VantrelApp.h"

int main(int argc, char **argv) {
    return VantrelApp::run(argc, argv);
}
