// The walk: visits every path below the start paths without following
// symbolic links and evaluates the expression on each.
//
// Directories are read with getdents64 and their d_type, opened relative to
// their parent's descriptor; a file is stat'ed (statx, birth time only when
// a test needs it) only when a test asks for something d_type cannot tell.
// Order: each directory's entries in the order the directory returns them,
// or in collation order with -s. With -x a folder on another file system is
// tested but not entered.
//
//   int status = find_walk::run(plan);   // 0, or 1 after any reported error
#pragma once

#include "find_expression.hpp"

namespace kavri::find_walk {

// Walks every start path of the plan, writing to standard output and
// reporting errors on standard error. Returns the exit status.
int run(const find_expression::Plan& plan);

}  // namespace kavri::find_walk
