#pragma once
// The directives that place data, reserve storage, set the location, give symbols
// values, name the object file, end the source and steer the listing.
#include "assembler/mnemonic_tables.h"

namespace zq {

struct Assembly;

void ClassFill(Assembly& assembly, int operandStart);
void ClassEnd(Assembly& assembly, int operandStart);
void ClassEquate(Assembly& assembly, int operandStart);
/// Byte (2 digits) and word (4 digits) constants.
void DataConstants(Assembly& assembly, int digits, int operandStart);
void ClassString(Assembly& assembly, int operandStart);
void ClassName(Assembly& assembly, int operandStart);
void ClassOption(Assembly& assembly, int operandStart);
void ClassOrigin(Assembly& assembly, int operandStart);
void ClassPage(Assembly& assembly, int operandStart);
void ClassReserve(Assembly& assembly, int operandStart);
void ClassSet(Assembly& assembly, int operandStart);
void ClassSpace(Assembly& assembly, int operandStart);

/// Carries out the directive of `statementClass` (101 to 124); false for another class.
bool CarryOutDirective(Assembly& assembly, StatementClass statementClass, int operandStart);

}  // namespace zq
