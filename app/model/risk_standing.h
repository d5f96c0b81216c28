#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>

#include "app/model/findings.h"
#include "app/model/hashing.h"

namespace velk::app {

// How a program's risk is shown beside its connections: the severity of its open findings,
// or the mark that the user approved all of them. `acknowledged` sorts before every
// severity.
template <typename Severity>
class ApplicationRiskStanding {
 public:
  static ApplicationRiskStanding severity(Severity level) { return ApplicationRiskStanding(level); }
  static ApplicationRiskStanding acknowledged() { return ApplicationRiskStanding(); }

  bool isAcknowledged() const { return !severity_.has_value(); }
  // The severity of a `severity` standing; nothing for `acknowledged`.
  const std::optional<Severity>& severityLevel() const { return severity_; }

  friend bool operator==(const ApplicationRiskStanding& a, const ApplicationRiskStanding& b) {
    return a.severity_ == b.severity_;
  }
  friend bool operator<(const ApplicationRiskStanding& a, const ApplicationRiskStanding& b) {
    if (!a.severity_) return b.severity_.has_value();
    if (!b.severity_) return false;
    return *a.severity_ < *b.severity_;
  }
  friend bool operator>(const ApplicationRiskStanding& a, const ApplicationRiskStanding& b) {
    return b < a;
  }
  friend bool operator<=(const ApplicationRiskStanding& a, const ApplicationRiskStanding& b) {
    return !(b < a);
  }
  friend bool operator>=(const ApplicationRiskStanding& a, const ApplicationRiskStanding& b) {
    return !(a < b);
  }

  // The case first (acknowledged 0, severity 1), then the severity.
  size_t hash() const {
    Hasher h;
    h.add(severity_.has_value() ? 1 : 0);
    if (severity_) h.addHashOf(*severity_);
    return h.value();
  }

 private:
  ApplicationRiskStanding() = default;
  explicit ApplicationRiskStanding(Severity level) : severity_(level) {}

  std::optional<Severity> severity_;
};

// The standing the system shows, over `RiskLevel`.
using RiskStanding = ApplicationRiskStanding<RiskLevel>;

// The standing of a program summary: its risk level when it has one, else acknowledged when
// at least one of its findings is approved, else none.
inline std::optional<RiskStanding> riskStanding(std::optional<RiskLevel> risk_level,
                                                int approved_finding_count) {
  if (risk_level) return RiskStanding::severity(*risk_level);
  if (approved_finding_count > 0) return RiskStanding::acknowledged();
  return std::nullopt;
}

}  // namespace velk::app

template <typename Severity>
struct std::hash<velk::app::ApplicationRiskStanding<Severity>> {
  size_t operator()(const velk::app::ApplicationRiskStanding<Severity>& v) const {
    return v.hash();
  }
};
