/*
 * Runs the program as a chain: each stage that can answer the command line ends it with an exit
 * code, and the console starts only when none did.
 */
#include "filter/filter.h"
#include "platform/console.h"
#include "platform/dos.h"

int main(int argc, char** argv) {
  platform::EnsureStandardStreams();  // before anything else is opened
  platform::ArgCaptureProcess(argc, argv);
  const filter::CommandLine line = filter::ReadCommandLine();
  int code = 0;
  if (filter::AnswerAtOnce(line, code)) return code;
  if (filter::RunPictures(line, code)) return code;
  if (filter::WritesStandardOutput(line)) platform::SetOutputAsideForText();
  platform::ConStart();
  platform::StopProgram(filter::RunKromt(line));
}
