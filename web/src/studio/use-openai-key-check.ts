// The studio rooms' one check, on first showing, of whether an OpenAI key is stored.
import { useEffect, useRef } from "react";
import type { CommandBridge } from "../bridge/command-bridge";
import { credentialReply } from "./studio-logic";

/**
 * In the installed application, asks once whether an OpenAI key is stored and hands `answer` true
 * or false, or null when the check itself failed.
 */
export function useOpenAIKeyCheck(bridge: CommandBridge, installed: boolean, answer: (configured: boolean | null) => void): void {
  const checked = useRef(false);
  useEffect(() => {
    if (!installed || checked.current) return;
    checked.current = true;
    bridge
      .invoke("check_openai_api_key", {})
      .then((reply) => answer(credentialReply.parse(reply).configured))
      .catch(() => answer(null));
    // The check runs once: `answer` is not a reason to ask again.
  }, [bridge, installed]);
}
