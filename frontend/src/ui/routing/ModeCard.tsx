export const ROUTING_MODES: { value: string; label: string }[] = [
  { value: 'global', label: 'Глобальный (весь трафик через ускорение)' },
  { value: 'smart', label: 'Умный (по правилам)' },
  { value: 'direct', label: 'Прямой (без ускорения)' },
];

export interface ModeCardProps {
  mode: string;
  onChange: (mode: string) => void;
}

export function ModeCard({ mode, onChange }: ModeCardProps) {
  return (
    <section className="card">
      <h3>Режим маршрутизации</h3>
      <label className="field">
        Режим:
        <select data-testid="routing-mode" value={mode} onChange={(e) => onChange(e.target.value)}>
          {ROUTING_MODES.map((m) => (
            <option key={m.value} value={m.value}>
              {m.label}
            </option>
          ))}
        </select>
      </label>
      <p className="hint">
        В режиме "Умный" используются правила split tunneling. В режиме "Глобальный" весь трафик идет через
        ускорение. В режиме "Прямой" ускорение не используется.
      </p>
    </section>
  );
}
