#pragma once
// The process-wide reply-cancel flag. A new request clears it; the reply
// window sets it when the user closes a running reply; the streaming
// transport and the controller read it. One mutex guards it.
namespace qv {

void SetReplyCancel(bool cancel);
bool IsReplyCancelled();

}  // namespace qv
