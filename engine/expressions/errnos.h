// Engine error numbers of the expression language that the base error
// table does not name (the messages are those of numbers 999 + n).
#pragma once

namespace vln::expr {

inline constexpr int errInvalidLink = 16;
inline constexpr int errModuleNotFound = 20;
inline constexpr int errPrinterNotReady = 24;
inline constexpr int errNoLinkedRecord = 40;
inline constexpr int errOperatorNotAllowed = 42;
inline constexpr int errRealOverflow = 43;
inline constexpr int errInvalidCharacter = 45;
inline constexpr int errLogicalOperand = 48;
inline constexpr int errIllegalOperand = 49;
inline constexpr int errUnknownIdentifier = 50;
inline constexpr int errArrayExpected = 51;
inline constexpr int errTooManyVariables = 53;
inline constexpr int errEqualsMissing = 54;
inline constexpr int errNumberExpected = 55;
inline constexpr int errExpected = 56;
inline constexpr int errTableExpected = 58;
inline constexpr int errInvalidAccessExpr = 87;
inline constexpr int errVariableExpected = 89;
inline constexpr int errAssignConstant = 125;
inline constexpr int errNotAnObject = 126;

}  // namespace vln::expr
