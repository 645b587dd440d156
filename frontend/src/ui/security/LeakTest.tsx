import { useState } from 'react';

import type { LeakTestResult } from '../../bridge/app';
import { failureText, leakView, type LeakTexts, type LeakView } from './leak_texts';

interface LeakTestProps {
  testId: string;
  label: string;
  texts: LeakTexts;
  failure: string;
  run: () => Promise<LeakTestResult<unknown>>;
}

// A leak-test button and the result of its last run.
export function LeakTest({ testId, label, texts, failure, run }: LeakTestProps) {
  const [busy, setBusy] = useState(false);
  const [view, setView] = useState<LeakView | null>(null);

  const press = async () => {
    setBusy(true);
    try {
      setView(leakView(await run(), texts));
    } catch (error) {
      window.alert(failureText(failure, error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="leak-test">
      <button type="button" data-testid={testId} disabled={busy} onClick={() => void press()}>
        {busy ? 'Проверка...' : label}
      </button>
      {view && (
        <div className={view.leak ? 'warning-box' : 'success-box'} data-testid={`${testId}-result`}>
          <strong>{view.title}</strong>
          {view.detail && <p>{view.detail}</p>}
        </div>
      )}
    </div>
  );
}
