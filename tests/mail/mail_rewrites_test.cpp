#include "mail/mail_rewrites.hpp"
