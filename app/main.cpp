#include <string>
#include <vector>

#include "host/option_helper.h"
#include "host/program.h"
#include "globals/loaded_settings.h"
#include "host/stand_in_schedule_manager.h"

int main(int argc, char** argv) {
  host::OptionHelper::SetLoadedListener(host::LoadedSettings::Apply);
  host::ProgramServices services;
  services.create_job_engine = [] { return std::make_unique<host::StandInScheduleManager>(); };
  return host::Program::Main(std::vector<std::string>(argv + 1, argv + argc), services);
}
