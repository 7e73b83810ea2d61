#include "velocane/backends/zuna/pandas/time_zones.h"

namespace py = pybind11;

namespace zunabe {

py::object PandasZone(const std::string& zone) {
  return py::module_::import("pandas").attr("DatetimeTZDtype")(py::arg("tz") = zone).attr("tz");
}

}  // namespace zunabe
