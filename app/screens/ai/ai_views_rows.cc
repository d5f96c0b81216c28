/*
 * Turns a field number into a role name and a value for each row type, which lets one list model
 * template serve them all. Its roleNames() reads fieldName(), while data() and the change check in
 * setRows() read field().
 */
#include "app/screens/ai/ai_views_rows.h"

namespace velk::app::screens {

const char* AiCardRow::fieldName(int field) {
  // The order must match the cases of field(): role Qt::UserRole + 3 is field 2, "benign",
  // answered by case 2.
  static constexpr const char* kNames[kFieldCount] = {
      "assessmentID", "modelName",        "benign",     "concerns",   "concernRefs",
      "steps",        "feedbackRecorded", "sampleOpen", "sampleText", "exportError",
      "choosingFile", "replaceText",      "savedText",  "texts"};
  // Unchecked index: the caller keeps it within 0 to kFieldCount - 1, as roleNames() does.
  return kNames[field];
}

QVariant AiCardRow::field(int field) const {
  switch (field) {
    case 0:
      return assessmentID;
    case 1:
      return modelName;
    case 2:
      return benign;
    case 3:
      return concerns;
    case 4:
      return concernRefs;
    case 5:
      return steps;
    case 6:
      return feedbackRecorded;
    case 7:
      return sampleOpen;
    case 8:
      return sampleText;
    case 9:
      return exportError;
    case 10:
      return choosingFile;
    case 11:
      return replaceText;
    case 12:
      return savedText;
    case 13:
      return texts;
    // A field lacking a case would compare equal in old and new rows, so setRows() would miss its
    // changes.
    default:
      return {};
  }
}

const char* AiRecordRow::fieldName(int field) {
  static constexpr const char* kNames[kFieldCount] = {"recordID", "recipient", "line", "body"};
  return kNames[field];
}

QVariant AiRecordRow::field(int field) const {
  switch (field) {
    case 0:
      return recordID;
    case 1:
      return recipient;
    case 2:
      return line;
    case 3:
      return body;
    default:
      return {};
  }
}

const char* AiProviderRow::fieldName(int field) {
  // kFieldCount fixes the size, so a name left out would be a null pointer.
  static constexpr const char* kNames[kFieldCount] = {"providerID", "text"};
  return kNames[field];
}

QVariant AiProviderRow::field(int field) const {
  switch (field) {
    case 0:
      return providerID;
    case 1:
      return text;
    default:
      return {};
  }
}

}  // namespace velk::app::screens
