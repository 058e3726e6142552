#include "filter/filter.h"
#include "platform/console.h"
#include "platform/dos.h"

int main(int argc, char** argv) {
  platform::EnsureStandardStreams();  // before anything else is opened
  platform::ArgCaptureProcess(argc, argv);
  platform::ConStart();
  platform::StopProgram(filter::RunKromt());
}
