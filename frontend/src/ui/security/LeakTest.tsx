import type { OperationName } from '../../bridge/app';
import { useAppMutation } from '../../data/use_app_mutation';
import { failureText, leakView, type LeakTexts } from './leak_texts';

interface LeakTestProps {
  testId: string;
  label: string;
  texts: LeakTexts;
  failure: string;
  operation: Extract<OperationName, 'TestDNSLeak' | 'TestWebRTCLeak'>;
}

// A leak-test button and the result of its last run, or why it failed.
export function LeakTest({ testId, label, texts, failure, operation }: LeakTestProps) {
  const test = useAppMutation(operation);
  const view = test.data ? leakView(test.data, texts) : null;
  return (
    <div className="leak-test">
      <button type="button" data-testid={testId} disabled={test.pending} onClick={() => test.start()}>
        {test.pending ? 'Проверка...' : label}
      </button>
      {test.error !== null && (
        <div className="warning-box" role="alert" data-testid={`${testId}-result`}>
          <strong>{failureText(failure, test.error)}</strong>
        </div>
      )}
      {test.error === null && view && (
        <div className={view.leak ? 'warning-box' : 'success-box'} data-testid={`${testId}-result`}>
          <strong>{view.title}</strong>
          {view.detail && <p>{view.detail}</p>}
        </div>
      )}
    </div>
  );
}
