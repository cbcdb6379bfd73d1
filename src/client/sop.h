// Typed operations of the follow-up SOP knowledge base: a module's follow-up
// windows, its SOPs page by page, one SOP with its Markdown body, saving,
// publishing, unpublishing and deleting.
//
// Replies are decoded strictly by type: a member of the wrong JSON kind (a
// text where an integer belongs) is a decoding error; missing or null
// members stay empty or 0 and unlisted members are dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"

namespace kelbar::client {

// One follow-up window (a visit period of the module's plan).
struct FollowWindow {
  std::string UUID;
  std::string ModuleID;
  std::string WindowTitle;
  std::string EnglishTitle;
  std::string IntervalCode;
  std::int64_t ShowOrder = 0;
  std::int64_t EffectiveTime = 0;  // days
  std::string ActivityCategory;
};

// One SOP; its body is a separate document at ContentURL.
struct FollowSop {
  std::string UUID;
  std::string ModuleID;
  std::string WindowID;
  std::string WindowTitle;  // left out of the JSON form when empty
  std::string Title;
  std::string ContentURL;
  std::string Status;  // ENABLED, DRAFT, DISABLED or PUBLISHED
  std::string CreatorID;
  std::string CreateTime;
};

// One page of SOPs. Records is absent when the reply had none (null).
struct SopPageResult {
  std::optional<std::vector<FollowSop>> Records;
  std::int64_t Total = 0;
  std::int64_t Size = 0;
  std::int64_t Current = 0;
  std::int64_t Pages = 0;
};

// The JSON forms, members in record order.
OrderedJson ToJson(const FollowWindow& w);
OrderedJson ToJson(const FollowSop& s);
OrderedJson ToJson(const SopPageResult& p);

// Strict decoders of a reply's data text (exposed for tests). A null data
// gives an absent list, an empty page or an empty SOP.
Result<std::optional<std::vector<FollowWindow>>> DecodeFollowWindows(std::string_view data);
Result<SopPageResult> DecodeSopPage(std::string_view data);
Result<FollowSop> DecodeFollowSop(std::string_view data);

// GET /api/v1/webconsole/follow/windows/{module}?activityCategory=VISIT
Result<std::optional<std::vector<FollowWindow>>> GetFollowWindows(Client& c,
                                                                  const std::string& moduleId);

// POST /api/v1/webconsole/follow/sop/module/{module}?current=&size=[&status=], no body.
Result<SopPageResult> GetModuleSops(Client& c, const std::string& moduleId,
                                    const std::string& status, int current, int size);

// GET /api/v1/webconsole/follow/sop/detail/{module}?uuid=
Result<FollowSop> GetSopDetail(Client& c, const std::string& moduleId, const std::string& uuid);

// The SOP's Markdown body: GET /api/v1/webconsole/follow/sop/content/{module}?uuid=
// gives the body's location (a JSON string, else the raw data with its
// surrounding double quotes removed); an empty location is an empty body
// without a second request. Otherwise the location is fetched with the usual
// credentials and its whole response body is the SOP body. A transport
// failure and an HTTP status of 400 or above are errors: an error page is
// never taken for the SOP's text.
Result<std::string> GetSopContent(Client& c, const std::string& moduleId, const std::string& uuid);

// POST /api/v1/webconsole/follow/sop/save/{module}, form body: windowId
// always; title, status and contentMd each only when non-empty. The saved
// SOP's uuid.
Result<std::string> SaveSop(Client& c, const std::string& moduleId, const std::string& windowId,
                            const std::string& title, const std::string& status,
                            const std::string& body);

// POST /api/v1/webconsole/follow/sop/{publish,unpublish,delete}/{module}, form body id=uuid.
Status PublishSop(Client& c, const std::string& moduleId, const std::string& uuid);
Status UnpublishSop(Client& c, const std::string& moduleId, const std::string& uuid);
Status DeleteSop(Client& c, const std::string& moduleId, const std::string& uuid);

// The text of a data member that should be a JSON string: the string, "" for
// null, else the raw text with its leading and trailing double quotes removed.
std::string StringOrRaw(std::string_view data);

}  // namespace kelbar::client
