#include "app/WizardSteps.h"

#include <cstdio>

#include "app/CParvelinApp.h"
#include "app/SystemChecks.h"

namespace cobaltix {

WizardSteps::~WizardSteps() = default;

std::unique_ptr<WizardSteps> WizardSteps::Open() {
  // The wizard has no options of its own: a recording is asked for with COBALTIX_RECORD.
  StepsRequest request;
  request.program = kWizardProgramName;
  StepResult failed;
  std::unique_ptr<FrontEndSteps> opened = FrontEndSteps::Open(request, failed);
  if (!opened) {
    std::fprintf(stderr, "cobaltix: %s\n", failed.detail().c_str());
    std::fflush(stderr);
    return nullptr;
  }
  std::unique_ptr<WizardSteps> steps(new WizardSteps());
  steps->m_steps = std::move(opened);
  return steps;
}

bool WizardSteps::Allowed() {
  if (IsSimulated()) return true;
  return DriveStepsAnswer(Steps());
}

}  // namespace cobaltix
