#include "mail/calendar_periods.hpp"
