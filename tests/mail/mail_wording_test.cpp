#include "mail/mail_wording.hpp"
