// A summary's figures as the API answers them, shared by the summary and the timecards.
#pragma once

#include <nlohmann/json.hpp>

#include "attendance/timesheet_rules.h"

namespace zunta::app {

nlohmann::json summaryFiguresJson(const MonthSummary& summary);

}  // namespace zunta::app
