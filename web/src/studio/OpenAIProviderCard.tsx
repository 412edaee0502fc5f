// Stands in for the OpenAI provider card until that card lands; the card replaces this file whole.
import { PlaceholderRoom } from "./PlaceholderRoom";

export function OpenAIProviderCard() {
  return <PlaceholderRoom title="Providers" />;
}
