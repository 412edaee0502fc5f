/**
 * The longest start of `text` that fits in `limit` UTF-16 code units without splitting a
 * character: a cut that would leave the first half of a surrogate pair (an emoji, say) stops
 * before it, since a lone surrogate is not text the native side accepts.
 */
export function cutToUtf16Limit(text: string, limit: number): string {
  if (text.length <= limit) return text;
  let end = Math.max(0, Math.floor(limit));
  const last = text.charCodeAt(end - 1);
  if (end > 0 && last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end);
}
