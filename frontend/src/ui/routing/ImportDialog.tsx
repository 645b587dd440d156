import { useState } from 'react';

export interface ImportDialogProps {
  initialText: string;
  importing: boolean;
  onImport: (text: string) => void;
  onClose: () => void;
}

export function ImportDialog({ initialText, importing, onImport, onClose }: ImportDialogProps) {
  const [text, setText] = useState(initialText);
  return (
    <div className="dialog-backdrop">
      <div className="dialog" role="dialog" aria-label="Импортировать список исключений">
        <h3>Импортировать список исключений</h3>
        <label className="field">
          Список доменов/IP (по одному на строку или через запятую):
          <textarea data-testid="import-text" value={text} onChange={(e) => setText(e.target.value)} />
        </label>
        <div className="dialog-buttons">
          <button type="button" className="secondary-button" onClick={onClose}>
            Отмена
          </button>
          <button type="button" className="primary-button" disabled={importing} onClick={() => onImport(text)}>
            Импортировать
          </button>
        </div>
      </div>
    </div>
  );
}
