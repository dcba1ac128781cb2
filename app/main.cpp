// cobaltix: the firmware update wizard.
#include "app/CParvelinApp.h"

int main(int argc, char** argv) { return cobaltix::CParvelinApp::Run(argc, argv); }
