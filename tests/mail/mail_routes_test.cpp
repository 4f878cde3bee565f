#include "mail/mail_routes.hpp"
